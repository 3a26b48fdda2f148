// Preview images reach the screen in the right colours and rows, the modal preview
// returns on a key or on closing, and the live window shows the latest image.
#include <QTest>

#include <gtest/gtest.h>

#include "image_view.h"
#include "modal_preview.h"
#include "preview_image.h"
#include "qt_test_support.h"
#include "station_window.h"

namespace {

QRgb rgb(int r, int g, int b) { return qRgb(r, g, b); }

TEST(PreviewImage, ConvertsBgrFloatsAndBytesToRgbWithIntactRows)
{
    // 3 x 2 pixels: a row of 9 bytes, which QImage pads; a wrapped buffer would skew row 1.
    cv::Mat floats(2, 3, CV_32FC3);
    floats.at<cv::Vec3f>(0, 0) = {1.0f, 0.0f, 0.0f};   // blue
    floats.at<cv::Vec3f>(0, 1) = {0.0f, 0.0f, 1.0f};   // red
    floats.at<cv::Vec3f>(0, 2) = {0.5f, 0.5f, 0.5f};   // mid grey
    floats.at<cv::Vec3f>(1, 0) = {2.0f, -1.0f, 0.0f};  // out of range: clamped
    floats.at<cv::Vec3f>(1, 1) = {0.0f, 1.0f, 0.0f};   // green
    floats.at<cv::Vec3f>(1, 2) = {0.0f, 0.2f, 1.0f};   // orange-ish, last byte of the image

    cv::Mat bytes;
    floats.convertTo(bytes, CV_8UC3, 255.0);
    cv::Mat grey(2, 3, CV_8UC1, cv::Scalar(77));

    const struct {
        const char* name;
        cv::Mat image;
        QRgb expected[2][3];
    } cases[] = {
        {"float BGR",
         floats,
         {{rgb(0, 0, 255), rgb(255, 0, 0), rgb(128, 128, 128)}, {rgb(0, 0, 255), rgb(0, 255, 0), rgb(255, 51, 0)}}},
        {"8-bit BGR",
         bytes,
         {{rgb(0, 0, 255), rgb(255, 0, 0), rgb(128, 128, 128)}, {rgb(0, 0, 255), rgb(0, 255, 0), rgb(255, 51, 0)}}},
        {"8-bit grey", grey, {{rgb(77, 77, 77), rgb(77, 77, 77), rgb(77, 77, 77)}, {rgb(77, 77, 77), rgb(77, 77, 77), rgb(77, 77, 77)}}},
    };
    for (const auto& c : cases) {
        const QImage image = toDisplayImage(c.image);
        ASSERT_EQ(image.size(), QSize(3, 2)) << c.name;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(image.pixel(x, y), c.expected[y][x]) << c.name << " at " << x << "," << y;
    }
}

TEST(PreviewImage, RefusesWhatItCannotShow)
{
    EXPECT_TRUE(toDisplayImage(cv::Mat()).isNull());
    EXPECT_TRUE(toDisplayImage(cv::Mat(2, 2, CV_16UC3, cv::Scalar::all(1))).isNull());
    EXPECT_TRUE(toDisplayImage(cv::Mat(2, 2, CV_32FC4, cv::Scalar::all(1))).isNull());
}

TEST(ModalPreview, ReturnsOnAKeyPressOrWhenClosed)
{
    const std::function<void(QWidget*)> dismissals[] = {
        [](QWidget* w) { QTest::keyClick(w, Qt::Key_Space); },
        [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); },
        [](QWidget* w) { w->close(); },
    };
    StationWindow window;
    const cv::Mat image(9, 16, CV_32FC3, cv::Scalar(0.0, 0.5, 1.0));
    for (const auto& dismiss : dismissals) {
        QSize shownSize;
        QImage shown;
        onModal("LDR Preview", [&](QWidget* preview) {
            shownSize = preview->size();
            shown = preview->findChild<ImageView*>()->image();
            dismiss(preview);
        });
        window.showModalPreview("LDR Preview", image, 800, 450);
        EXPECT_EQ(shownSize, QSize(800, 450));
        ASSERT_EQ(shown.size(), QSize(16, 9));
        EXPECT_EQ(shown.pixel(0, 0), qRgb(255, 128, 0));
    }
}

TEST(LivePreview, ShowsTheLatestPostedImageAndDropsWhatCloseFinds)
{
    StationWindow window;
    for (int level : {10, 20, 30})
        window.postPreview("Capture", cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(level)));
    EXPECT_EQ(window.livePreviewWindow(), nullptr) << "images are shown by the GUI thread's event loop";
    QCoreApplication::processEvents();
    ImageView* live = window.livePreviewWindow();
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(live->isVisible());
    EXPECT_EQ(live->windowTitle(), "Capture");
    EXPECT_EQ(live->image().pixel(0, 0), qRgb(30, 30, 30));

    // An image still pending when the previews close must not bring the window back.
    window.postPreview("Capture", cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(40)));
    window.closePreviews();
    QCoreApplication::processEvents();
    EXPECT_FALSE(live->isVisible());
    EXPECT_EQ(live->image().pixel(0, 0), qRgb(30, 30, 30));
}

} // namespace

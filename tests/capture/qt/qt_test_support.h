// Helpers for driving the station's windows from tests.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

#include "control_names.h"

// Runs `action` on the next modal window titled `title`, from inside the event loop
// that runs it. Modal windows block the caller, so their script is set up before.
inline void onModal(const QString& title, std::function<void(QWidget*)> action)
{
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, title, action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->windowTitle() != title)
            return;
        poll->stop();
        poll->deleteLater();
        action(modal);
    });
    poll->start();
}

template <class Widget = QWidget>
Widget* control(const QWidget* root, int controlId)
{
    Widget* widget = findControl<Widget>(root, controlId);
    if (!widget)
        ADD_FAILURE() << "no control " << controlId << " in " << root->windowTitle().toStdString();
    return widget;
}

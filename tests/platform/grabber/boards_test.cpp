// Choosing, finding, opening and closing boards; the installable chooser and error
// display; injected faults.
#include "grabber_fixture.h"

namespace {

// Two boards of the CXP family, numbered 0 and 4 with serials 11 and 13, sit around one board of
// family 77, so a dialog for CXP offers two boards while KxSysBrdFind can still reach all three.
const ZRSimBoardSpec threeBoards[] = {
    {ZR_BOARD_FAMILY_CXP, 0, 11, "first"},
    {77, 0, 12, "another family"},
    {ZR_BOARD_FAMILY_CXP, 4, 13, "second"},
};

// The chooser appends to the same log on every call, so offered keeps growing across the test and
// shows how many times the chooser was asked.
struct ChooserLog {
    std::vector<std::string> offered;
    std::int32_t answer = 0;
};

// Gets the offered boards in their order and returns the preset index into that list; a negative
// answer stands for a cancelled choice.
std::int32_t recordingChooser(const ZRBoardInfo* boards, std::uint32_t count, void* context)
{
    auto* log = static_cast<ChooserLog*>(context);
    for (std::uint32_t i = 0; i < count; ++i)
        log->offered.push_back(boards[i].name);
    return log->answer;
}

} // namespace

TEST_F(Grabber, BoardDialogOffersTheFamilysBoardsAndHonoursTheChoice)
{
    ASSERT_EQ(ZRSimDeclareBoards(threeBoards, 3), ZR_OK);
    std::uint32_t type = 0, number = 0, serial = 0, offered = 0;
    // With no chooser installed, the first CXP board is taken and offered reports 2, the family-77
    // board being left out of the count.
    EXPECT_EQ(DoBrdOpenDialog(ZR_BRD_DIALOG_OPEN, ZR_BOARD_FAMILY_CXP, &type, &number, &serial, &offered), ZR_OK);
    EXPECT_EQ(number, 0u) << "headless, the first board is taken";
    EXPECT_EQ(offered, 2u);

    ChooserLog log;
    log.answer = 1;
    ZRSetBoardChooser(recordingChooser, &log);
    EXPECT_EQ(DoBrdOpenDialog(ZR_BRD_DIALOG_OPEN, ZR_BOARD_FAMILY_CXP, &type, &number, &serial, nullptr), ZR_OK);
    EXPECT_EQ(log.offered, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(type, ZR_BOARD_FAMILY_CXP);
    // Answer 1 is an index into the offered list, so it picks "second", and the outputs carry that
    // board's own number 4 and serial 13, not the index.
    EXPECT_EQ(number, 4u);
    EXPECT_EQ(serial, 13u);

    log.answer = -1;
    // The outputs are preset to 99 so the test can tell whether the cancelled call wrote to them.
    type = number = 99;
    EXPECT_NE(DoBrdOpenDialog(ZR_BRD_DIALOG_OPEN, ZR_BOARD_FAMILY_CXP, &type, &number, nullptr, nullptr), ZR_OK);
    EXPECT_EQ(type, 99u) << "a cancelled choice leaves the outputs alone";
    EXPECT_EQ(number, 99u);

    KxBoardEntry entry{};
    EXPECT_EQ(KxSysBrdFind(77, 0, &entry), ZR_OK) << "found even though the dialog does not offer it";
    EXPECT_STREQ(entry.name, "another family");
    // No CXP board has number 1: board numbers come from the declared table (0 and 4), not from
    // positions in it.
    EXPECT_EQ(KxSysBrdFind(ZR_BOARD_FAMILY_CXP, 1, &entry), ZR_ERR_NO_BOARD);

    ASSERT_EQ(ZRSimDeclareBoards(nullptr, 0), ZR_OK);
    EXPECT_EQ(DoBrdOpenDialog(ZR_BRD_DIALOG_OPEN, ZR_BOARD_FAMILY_CXP, &type, &number, nullptr, nullptr),
              ZR_ERR_NO_BOARD);
    // Four names mean two chooser calls of two names each; the cancelled call and the call with no
    // boards add nothing.
    EXPECT_TRUE(log.offered.size() == 4u) << "the chooser is not asked when there is nothing to choose";
}

TEST_F(Grabber, ABoardOpensOnceAndAClosedHandleStaysInvalid)
{
    KxBoard board = openTiny();
    ASSERT_NE(board, nullptr);
    KxBoardEntry entry{};
    ASSERT_EQ(KxSysBrdFind(ZR_BOARD_FAMILY_CXP, 0, &entry), ZR_OK);
    KxBoard second = nullptr;
    // Opening a board entry that is already open fails with ZR_ERR_BOARD_HANDLE's sibling status
    // ZR_ERR_BOARD_BUSY and writes nothing to the output handle.
    EXPECT_EQ(KxBrdOpenCam(&entry, &second, KX_OPEN_WITH_CAMERA, (dir() + "T3@tiny.zrml").c_str()),
              ZR_ERR_BOARD_BUSY);
    EXPECT_EQ(second, nullptr);

    ASSERT_EQ(KxBrdClose(board), ZR_OK);
    KxBoard reopened = open(dir() + "T3_Cir@tiny.zrml");
    ASSERT_NE(reopened, nullptr);
    EXPECT_NE(reopened, board) << "handles are never reused";

    // The station keeps a stale handle after a failed reopen and closes it later.
    std::uint32_t v = 0;
    char name[KX_MODE_NAME_MAX];
    AxBufferArray array{};
    // Each call on the closed handle answers ZR_ERR_BOARD_HANDLE, even though a board is open
    // again, because the reopened board got a different handle.
    EXPECT_EQ(KxBrdClose(board), ZR_ERR_BOARD_HANDLE);
    EXPECT_EQ(KxBrdInquire(board, KX_INQ_X_SIZE, &v), ZR_ERR_BOARD_HANDLE);
    EXPECT_EQ(KxCamModeGet(board, name, sizeof name), ZR_ERR_BOARD_HANDLE);
    EXPECT_EQ(ZRRegPoke(board, ZR_REG_TS_CONTROL, ZR_TS_RUN), ZR_ERR_BOARD_HANDLE);
    EXPECT_EQ(AxCircCleanUp(board, &array), ZR_ERR_BOARD_HANDLE);
    // Only the reopened board counts as open; none of the calls on the stale handle changed that.
    EXPECT_EQ(counters().openBoards, 1u);
}

TEST_F(Grabber, ErrorDisplayIsADebugLineUntilAFrontEndInstallsOne)
{
    EXPECT_EQ(AxErrorShow(nullptr, ZR_ERR_TIMEOUT), ZR_OK);
    // Without an installed display the error goes to the debug output as the status in four hex
    // digits followed by its meaning.
    EXPECT_EQ(debug.lines().back(), "ZR: AxErrorShow: status 0x00DE: time-out: the wait ended before its event\n");

    struct Shown {
        ZRStatus status = 0;
        std::string meaning;
    } shown;
    // The lambda captures nothing, so it converts to a plain function pointer; the context pointer
    // is how it reaches the test's Shown record.
    AxSetErrorDisplay(
        [](KxBoard, ZRStatus status, const char* meaning, void* context) {
            *static_cast<Shown*>(context) = {status, meaning};
        },
        &shown);
    const std::size_t lines = debug.lines().size();
    EXPECT_EQ(AxErrorShow(nullptr, ZR_ERR_NO_BOARD), ZR_OK);
    EXPECT_EQ(shown.status, ZR_ERR_NO_BOARD);
    EXPECT_EQ(shown.meaning, ZRStatusText(ZR_ERR_NO_BOARD));
    // An unchanged line count shows the installed display replaces the debug line instead of
    // adding to it.
    EXPECT_EQ(debug.lines().size(), lines);
}

TEST_F(Grabber, InjectedFaultsFailTheChosenCallsWithoutCarryingThemOut)
{
    KxBoard board = openTiny("T3_Cir");
    // The first matching call is let through and the next two fail with 0x77, as the four calls
    // below trace.
    ASSERT_EQ(ZRSimFailCall("KxBrdInquire", 0x77, 1, 2), ZR_OK);
    std::uint32_t v = 0;
    EXPECT_EQ(KxBrdInquire(board, KX_INQ_X_SIZE, &v), ZR_OK) << "skipped";
    v = 0;
    EXPECT_EQ(KxBrdInquire(board, KX_INQ_X_SIZE, &v), 0x77);
    // v stays 0 because a failed call is not carried out at all.
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(KxBrdInquire(board, KX_INQ_X_SIZE, &v), 0x77);
    EXPECT_EQ(KxBrdInquire(board, KX_INQ_X_SIZE, &v), ZR_OK) << "two failures were asked for";

    ASSERT_EQ(ZRSimFailCall("KxBrdClose", ZR_ERR_BOARD_BUSY, 0, ZR_SIM_ALWAYS), ZR_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KxBrdClose(board), ZR_ERR_BOARD_BUSY);
    EXPECT_EQ(counters().openBoards, 1u) << "a failed close leaves the board open";
    // Asking for zero failures lifts the injection, so the next close succeeds.
    ASSERT_EQ(ZRSimFailCall("KxBrdClose", 0, 0, 0), ZR_OK);
    EXPECT_EQ(KxBrdClose(board), ZR_OK);

    // A non-error status answers too: the stop that reports "stopped".
    ASSERT_EQ(ZRSimFailCall("AxCirControl", ZR_STAT_STOPPED, 0, 1), ZR_OK);
    AxBufferArray array{};
    // The injected status is returned even with a null board, since the call is not carried out.
    EXPECT_EQ(AxCirControl(nullptr, &array, AX_CTRL_STOP, AX_CTRL_ASYNC), ZR_STAT_STOPPED);

    // These calls are refused with ZR_ERR_ARGUMENT and no fault is set up for them.
    EXPECT_EQ(ZRSimFailCall("AxCirWaitDone", 1, 0, 1), ZR_ERR_ARGUMENT) << "a misspelt name must not pass silently";
    EXPECT_EQ(ZRSimFailCall("AxTrigForce", ZR_OK, 0, 1), ZR_ERR_ARGUMENT);
}

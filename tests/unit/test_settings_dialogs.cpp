// Settings dialogs' values: what each opens with (file, short file,
// proposals), what four of them apply on opening, what OK applies and
// writes, and the coordinates dialog's Tab order.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/settings.h"
#include "config/settings_dialogs.h"
#include "fixture.h"

namespace {

// Each test reads and writes the dialogs' .ini files through the fixture's write() and read();
// open() and ok() wrap the two entry points a dialog goes through, opening and confirming.
class Dialogs : public InTempDirectory {
protected:
    // The fields are not zeroed here, so what a test reads back in text and count is only what
    // openSettingsDialog filled in.
    DialogFields open(SettingsDialog dialog) {
        DialogFields fields;
        openSettingsDialog(dialog, &fields);
        return fields;
    }
    // The zeroing leaves count at 0 and any unused text empty; the tests still expect
    // confirmSettingsDialog to take the typed texts. One-field dialogs get the default empty
    // second text, and snprintf cuts any text to kTextSize.
    void ok(SettingsDialog dialog, const char* first, const char* second = "") {
        DialogFields fields = {};
        std::snprintf(fields.text[0], kTextSize, "%s", first);
        std::snprintf(fields.text[1], kTextSize, "%s", second);
        confirmSettingsDialog(dialog, &fields);
    }
};

// Each case is what a dialog proposes when its file does not exist. The "" seconds belong to
// one-field dialogs, whose second text is checked only when the dialog reports two fields.
TEST_F(Dialogs, MissingFilesShowTheProposals) {
    const struct { SettingsDialog dialog; const char* first; const char* second; } cases[] = {
        {kDialogSerial, "COM1", "115200"},          {kDialogUpstream, "8888", "127.0.0.1"},
        {kDialogPoint, "55.972500", "37.414444"},  {kDialogName, "Station-Alpha", ""},
        {kDialogPeriod, "50", ""},                 {kDialogThreshold, "50", ""},
        {kDialogFrequency, "12000000", ""},         {kDialogTcpSource, "0", "127.0.0.1"},
        {kDialogServer, "0", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        DialogFields fields = open(c.dialog);
        EXPECT_STREQ(fields.text[0], c.first);
        if (fields.count == 2) {
            EXPECT_STREQ(fields.text[1], c.second);
        }
    }
    // Opening with the files missing changes no setting: the baud text stays at its default of
    // 9600.
    EXPECT_STREQ(app.settings.comBaudText, "9600");   // proposals apply nothing
}

// Only these four dialogs apply their file when opened; the serial, point, upstream and server
// dialogs only show theirs.
TEST_F(Dialogs, FourDialogsApplyTheirFileOnOpening) {
    write("name.ini", "Opened-Name\n");
    write("time.ini", "7\n");
    write("frequency.ini", "16000000\n");
    write("porog.ini", "300\n");
    // Set to 1 before opening, so the check below can show that opening the frequency dialog
    // leaves it alone, while its OK clears it.
    app.relTimeBaseValid = 1;
    open(kDialogName);
    open(kDialogPeriod);
    open(kDialogFrequency);
    DialogFields threshold = open(kDialogThreshold);
    EXPECT_STREQ(app.settings.receiverName, "Opened-Name");
    EXPECT_EQ(app.settings.compressPeriod, 7);
    EXPECT_EQ(app.settings.timerFrequency, 16000000);
    EXPECT_EQ(app.relTimeBaseValid, 1);   // opening does not restart the relative time
    // porog.ini holds 300, which is outside the range accepted on opening. The setting and the
    // shown field both become 50, while the file is left as written.
    EXPECT_EQ(app.settings.levelThreshold, 50);   // out of range: corrected in use and shown
    EXPECT_STREQ(threshold.text[0], "50");
    EXPECT_EQ(read("porog.ini"), "300\n");   // the file keeps its value
}

// init.ini lacks its second line, so the missing baud field shows the current baud. The empty
// name.ini shows the current name and applies nothing.
TEST_F(Dialogs, ShortFileShowsTheCurrentValueAndAppliesNothing) {
    write("init.ini", "COM4\n");
    write("name.ini", "");
    std::snprintf(app.settings.receiverName, kTextSize, "%s", "Current");
    DialogFields serial = open(kDialogSerial);
    EXPECT_STREQ(serial.text[0], "COM4");
    EXPECT_STREQ(serial.text[1], "9600");
    DialogFields name = open(kDialogName);
    EXPECT_STREQ(name.text[0], "Current");
    EXPECT_STREQ(app.settings.receiverName, "Current");
}

TEST_F(Dialogs, OkAppliesAndWritesAsTyped) {
    // The link is brought up first, so the upstream dialog's OK can be seen dropping it.
    linkUp();
    app.relTimeBaseValid = 1;
    ok(kDialogThreshold, "300");
    // The setting takes the leading number 12 and skips the space before it, while time.ini keeps
    // the text exactly as typed, trailing letters included.
    ok(kDialogPeriod, " 12abc");
    ok(kDialogFrequency, "11999000");
    ok(kDialogName, "North");
    ok(kDialogPoint, "47.5", "-39.25");
    // 70000 does not fit in 16 bits, so the stored port is 70000 − 65536 = 4464, while the file
    // keeps 70000.
    ok(kDialogUpstream, "70000", "example.host");
    ok(kDialogServer, "30003", "0.0.0.0");
    EXPECT_EQ(app.settings.levelThreshold, 300);   // no correction on OK
    EXPECT_EQ(read("porog.ini"), "300\n");
    EXPECT_EQ(app.settings.compressPeriod, 12);
    EXPECT_EQ(read("time.ini"), " 12abc\n");
    EXPECT_EQ(app.settings.timerFrequency, 11999000);
    // The frequency dialog's OK clears the relative time base; opening it did not.
    EXPECT_EQ(app.relTimeBaseValid, 0);
    EXPECT_STREQ(app.settings.receiverName, "North");
    // The point is typed in degrees and stored in seconds of arc: 47.5 × 3600 = 171000 and −39.25
    // × 3600 = −141300.
    EXPECT_DOUBLE_EQ(app.settings.latitudeSec, 171000.0);
    EXPECT_DOUBLE_EQ(app.settings.longitudeSec, -141300.0);
    EXPECT_EQ(read("point.ini"), "47.5\n-39.25\n");
    EXPECT_EQ(app.settings.upstreamPort, 4464);
    EXPECT_STREQ(app.settings.upstreamHost, "example.host");
    EXPECT_EQ(read("initmkp2.ini"), "70000\nexample.host\n");
    EXPECT_EQ(app.link.state, kLinkBroken);   // the live link was dropped for the new address
    EXPECT_EQ(app.settings.serverPort, 30003);
    EXPECT_STREQ(app.settings.serverHost, "0.0.0.0");
    EXPECT_EQ(read("server.ini"), "30003\n0.0.0.0\n");
}

TEST_F(Dialogs, UpstreamOkDropsEvenWhenTheFileCannotBeWritten) {
    // A directory created under the file's name makes writing initmkp2.ini fail. The port is still
    // taken and the link still dropped.
    ASSERT_EQ(mkdir("initmkp2.ini", 0700), 0);
    linkUp();
    ok(kDialogUpstream, "9000", "10.0.0.1");
    EXPECT_EQ(app.settings.upstreamPort, 9000);
    EXPECT_EQ(app.link.state, kLinkBroken);
}

// Writing the file and taking the values are separate calls, made here in that order. The loop
// leaves the serial values and the TCP values both in place for the checks after it.
TEST_F(Dialogs, SourceSettingsAreWrittenThenTaken) {
    const struct {
        SettingsDialog dialog;
        const char* first;
        const char* second;
        const char* file;
        const char* written;
    } cases[] = {
        {kDialogSerial, "COM12", "921600", "init.ini", "COM12\n921600\n"},
        {kDialogTcpSource, "30005", "decoder.local", "tcpsource.ini", "30005\ndecoder.local\n"},
    };
    for (const auto& c : cases) {
        DialogFields fields = {};
        std::snprintf(fields.text[0], kTextSize, "%s", c.first);
        std::snprintf(fields.text[1], kTextSize, "%s", c.second);
        writeSourceSettingsFile(c.dialog, &fields);
        EXPECT_EQ(read(c.file), c.written);
        storeSourceSettings(c.dialog, &fields);
    }
    EXPECT_STREQ(app.settings.comPortName, "COM12");
    EXPECT_STREQ(app.settings.comBaudText, "921600");
    EXPECT_EQ(app.settings.tcpSourcePort, 30005);
    EXPECT_STREQ(app.settings.tcpSourceHost, "decoder.local");
    // text[1] is left empty; only the non-numeric port text matters here.
    DialogFields notANumber = {};
    std::snprintf(notANumber.text[0], kTextSize, "%s", "port");
    storeSourceSettings(kDialogTcpSource, &notANumber);
    EXPECT_EQ(app.settings.tcpSourcePort, 0);   // not a number: back on the serial port
}

// A serial dialog reopens the source only while tcpSourcePort is 0, the serial port being in use.
// A TCP source dialog reopens it in either case.
TEST_F(Dialogs, WhichSourceDialogReopensTheSource) {
    const struct { int tcpPort; SettingsDialog dialog; int reopens; } cases[] = {
        {0, kDialogSerial, 1},       // the port in use is reopened
        {30005, kDialogSerial, 0},   // the receiver is on TCP: the port values are only saved
        {0, kDialogTcpSource, 1},    // serial to TCP (or serial again)
        {30005, kDialogTcpSource, 1},
    };
    for (const auto& c : cases) {
        app.settings.tcpSourcePort = static_cast<uint16_t>(c.tcpPort);
        EXPECT_EQ(sourceDialogReopens(c.dialog), c.reopens) << c.tcpPort << " " << c.dialog;
    }
}

TEST_F(Dialogs, CoordinateTabOrder) {
    int32_t step = -1;
    // A step of −1 means no coordinates dialog is open: the call returns 0 and the Tab key is left
    // to its default handling.
    EXPECT_EQ(nextCoordinateFocus(&step), 0);   // no coordinates dialog: the Tab is not taken
    step = 0;
    std::vector<int> order;
    // Five presses starting from step 0 show the cycle of four focus targets and its return to the
    // first.
    for (int i = 0; i < 5; ++i) order.push_back(nextCoordinateFocus(&step));
    EXPECT_EQ(order, (std::vector<int>{1001, 1, 2, 1000, 1001}));
}

}  // namespace

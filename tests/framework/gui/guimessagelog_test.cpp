// Without the toolkit (the window switched off) messages go to the log instead of a dialog, on the
// category of their kind, and the window calls that need a window do nothing.
#include <gtest/gtest.h>

#include <string>

#include "support/xtestsupport.h"

// Brings in Xlib's macros: after the test headers.
#include "framework/gui/dialogs.h"

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_guimessagelog"));

TEST(MessageWithoutToolkit, LoggedOnTheCategoryOfItsKind) {
    struct Case {
        GuiMessageType type;
        LogCategory** category;
    };
    const Case cases[] = {
        {GUI_MESSAGE_INFO, &logCat.info},       {GUI_MESSAGE_QUESTION, &logCat.info},
        {GUI_MESSAGE_WARNING, &logCat.warning}, {GUI_MESSAGE_ERROR, &logCat.error},
        {GUI_MESSAGE_FATAL, &logCat.error},
    };
    ASSERT_EQ(gdk_display_get_default(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        testsupport::LogRecorder recorder;
        EXPECT_EQ(guiMessage(nullptr, c.type, "cannot open %s%n <file>", GUI_OPTION_TITLE, "T",
                             GUI_OPTION_OK, 0),
                  0);
        ASSERT_EQ(testsupport::logged.size(), 1u);
        EXPECT_EQ(testsupport::logged[0].handle, *c.category);
        EXPECT_EQ(testsupport::logged[0].message,
                  std::string(logProgramName()) + ": cannot open %s%n <file>");
    }
}

TEST(MessageWithoutToolkit, WarningAndStatusWithoutAWindow) {
    testsupport::LogRecorder recorder;
    EXPECT_EQ(guiWarning(nullptr, "disk full", GUI_WARNING_QUESTION), 0);
    guiStatus(nullptr, GUI_STATUS_ERROR, "%s", "nobody");
    ASSERT_EQ(testsupport::logged.size(), 1u);
    EXPECT_EQ(testsupport::logged[0].handle, logCat.warning);
    EXPECT_EQ(testsupport::logged[0].message, std::string(logProgramName()) + ": disk full");
}

} // namespace

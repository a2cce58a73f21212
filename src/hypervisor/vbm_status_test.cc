#include "hypervisor/vbm_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VbmStatusCode, ReadsTheFirstParenthesisedCode) {
    struct {
        const char* output;
        int32_t code;
    } cases[] = {
        {"", 0},
        {"Virtual machine 'x' is created and registered.\n", 0},
        {"VBoxManage: error: Could not find a registered machine named 'x'\n"
         "VBoxManage: error: Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component\n",
         static_cast<int32_t>(0x80BB0001u)},
        {"code VBOX_E_INVALID_OBJECT_STATE (0x80BB0007)", VBM_SESSION_LOCKED},
        {"first (0x80004005) then (0x80bb0007)", static_cast<int32_t>(0x80004005u)},
        {"no closing parenthesis (0x80080005", VBM_SERVICE_START_FAILED},
        {"no digits (0x) here", 0},
        {"digits stop at other text (0x1fz)", 0x1f},
        {"only the low 32 bits of (0x123456789)", 0x23456789},
        {"RPC_S_SERVER_UNAVAILABLE wins over (0x80004005)", VBM_RPC_SERVER_UNAVAILABLE},
        {"0x80004005 without a parenthesis", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(vbm_status_code(c.output), c.code);
    }
}

TEST(VbmOutput, FatalErrorLine) {
    const std::string fatal = "VBoxManage: fatal error: RTR3Init: VERR_NO_TRANSLATION";
    struct {
        std::string output;
        std::string line;
    } cases[] = {
        {fatal + "\n", fatal},
        {fatal, fatal},
        {"Waiting...\r\n" + fatal + "\r\n", fatal},
        {"/Applications/VirtualBox.app/Contents/MacOS/VBoxManage: fatal error: RTR3InitEx failed\n",
         "/Applications/VirtualBox.app/Contents/MacOS/VBoxManage: fatal error: RTR3InitEx failed"},
        {"", ""},
        {"fatal error: no program name\n", ""},
        {"name=\"x: fatal error: y\"\n", ""},
        {"Description:  job: fatal error: z\n", ""},
        {"description=\"a: fatal error: b\"\n" + fatal + "\n", fatal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(vbm_fatal_error(c.output), c.line);
        EXPECT_EQ(vbm_status_code(c.output), 0) << "no status code in it";
    }
}

// The texts of Windows and of Linux; a value that a working command prints
// may hold the same words, and a prefix of another program's is not
// VBoxManage's.
TEST(VbmOutput, ServiceUnreachableIsVBoxManagesOwnLine) {
    const struct {
        std::string output;
        bool unreachable;
    } cases[] = {
        {"Stderr: VBoxManage.exe: error: Failed to create the VirtualBox object!\r\n"
         "VBoxManage.exe: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution "
         "failed (extended info not available)\r\n",
         false},
        {"VBoxManage.exe: error: Failed to create the VirtualBox object!\r\n"
         "VBoxManage.exe: error: Code CO_E_SERVER_EXEC_FAILURE (0x80080005) - Server execution "
         "failed (extended info not available)\r\n"
         "VBoxManage.exe: error: Most likely, the VirtualBox COM server is not running or failed "
         "to start.\r\n",
         true},
        {"VBoxManage: error: Failed to create the VirtualBox object!\n"
         "VBoxManage: error: Code NS_ERROR_ABORT (0x80004004) - Operation aborted\n",
         true},
        {"description=\"x: error: Failed to create the VirtualBox object!\"\n", false},
        {"VBoxManage: error: Failed to create the session object!\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_vbox_service_unreachable(c.output), c.unreachable) << c.output;
    }
}

TEST(VbmOutput, MultiAttachRefusalNeedsEveryPartOfTheMessage) {
    const std::string refusal =
        "VBoxManage: error: Cannot attach medium '/p/parent.vdi': the media type 'MultiAttach' "
        "can only be attached to machines that were created with VirtualBox 4.0 or later\n"
        "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)\n";
    EXPECT_TRUE(is_multiattach_refusal(refusal));
    EXPECT_FALSE(is_multiattach_refusal(""));
    EXPECT_FALSE(is_multiattach_refusal(
        "VBoxManage: error: Cannot attach medium '/p/d.vdi': the media type 'Normal' is wrong"));
    EXPECT_FALSE(is_multiattach_refusal("code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)\n"));
}

TEST(VbmStatusCode, SpecialCodesAreNegative) {
    EXPECT_EQ(VBM_SESSION_LOCKED, -2135228409);
    EXPECT_LT(VBM_SERVICE_START_FAILED, 0);
    EXPECT_LT(VBM_RPC_SERVER_UNAVAILABLE, 0);
}

}  // namespace

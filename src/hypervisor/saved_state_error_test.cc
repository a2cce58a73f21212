/*
 * Runs a table of VBoxManage outputs through hc::unloadable_saved_state and checks both the
 * verdict and the extracted line.
 */
#include "hypervisor/saved_state_error.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* output;
    bool unloadable;
    // The expected line without prefix or line ending; "" where nothing should match.
    const char* words;
};

TEST(UnloadableSavedState, KnowsVirtualBoxsLoadErrorsAndOnlyItsOwnLines) {
    // The cpum line carries no VERR_SSM_ status, so it matches by "Failed to load unit '" alone,
    // while the gic line matches by its status alone. The lsilogicscsi line ends in \r\n, so its
    // expected words also show that the \r is dropped.
    const Case cases[] = {
        {"Waiting for VM \"vm\" to power on...\n"
         "VBoxManage: error: Failed to load unit 'cpum' (VERR_CPUM_INVALID_XCR0)\n"
         "VBoxManage: error: Details: code E_FAIL (0x80004005), component ConsoleWrap, "
         "interface IConsole\n",
         true, "Failed to load unit 'cpum' (VERR_CPUM_INVALID_XCR0)"},
        {"VBoxManage: error: Failed to load unit 'lsilogicscsi' (VERR_SSM_LOADED_TOO_LITTLE)\r\n",
         true, "Failed to load unit 'lsilogicscsi' (VERR_SSM_LOADED_TOO_LITTLE)"},
        {"VBoxManage: error: Unit 'gic' (VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION)\n", true,
         "Unit 'gic' (VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION)"},
        {"VBoxManage: error: The saved state file '/s/vm/Snapshots/x.sav' is invalid "
         "(VERR_SSM_INTEGRITY_FOOTER). Delete the saved state and try again\n"
         "VBoxManage: error: Details: code VBOX_E_FILE_ERROR (0x80bb0004)\n",
         true,
         "The saved state file '/s/vm/Snapshots/x.sav' is invalid (VERR_SSM_INTEGRITY_FOOTER). "
         "Delete the saved state and try again"},
        // Other failures of a start.
        {"VBoxManage: error: VT-x is not available (VERR_VMX_NO_VMX)\n", false, ""},
        {"VBoxManage: error: The saved state file is fine\n", false, ""},
        // The same words elsewhere than in an error line (a VM description,
        // a name) are no such error.
        {"description=\"Failed to load unit 'cpum' (VERR_SSM_X)\"\n", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a line found by an earlier case cannot carry over.
        std::string words;
        EXPECT_EQ(hc::unloadable_saved_state(c.output, words), c.unloadable) << c.output;
        // For the false cases this also checks that `words` was not written.
        EXPECT_EQ(words, c.words) << c.output;
    }
}

}  // namespace

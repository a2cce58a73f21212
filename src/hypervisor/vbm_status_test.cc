/*
 * Checks how VBoxManage output is read, mostly with tables that pair a piece of output with the
 * expected answer. The first tests take one function at a time and concentrate on near misses,
 * such as a marker inside a quoted value. The language test then builds whole error outputs and
 * puts each through several functions at once, because errors that share a status code must still
 * be told apart. It also calls the saved-state check declared in another header.
 */
#include "hypervisor/vbm_status.h"

#include <gtest/gtest.h>

#include <string>

#include "hypervisor/saved_state_error.h"

namespace {

// The rows fix the edges of the parser: the first parenthesised number wins, upper and lower case
// digits both count, a missing closing parenthesis does not matter, and "(0x)" without digits
// gives 0, the same as no code at all. A number without its parenthesis is not read.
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
        // Adds the output to a failure message, which would otherwise show just the two numbers.
        SCOPED_TRACE(c.output);
        EXPECT_EQ(vbm_status_code(c.output), c.code);
    }
}

// Covers where the line may stand and what may come before the marker. The row with "Waiting..."
// needs the second line found and its carriage return removed. The rows with a quoted value or a
// "Description:" label have a blank, quote or equals sign before the marker and so give nothing.
// The last row has such a line first, which shows that the search goes on after a rejected match.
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
        // A caller that looks at the code alone would see 0 here although the run failed, so the
        // fatal line has to be asked for separately.
        EXPECT_EQ(vbm_status_code(c.output), 0) << "no status code in it";
    }
}

// The texts of Windows and of Linux; a value that a working command prints
// may hold the same words, and a prefix of another program's is not
// VBoxManage's.
TEST(VbmOutput, ServiceUnreachableIsVBoxManagesOwnLine) {
    // In the first row "Stderr: " puts a blank before the marker, so the line is refused even
    // though the code 0x80080005 is there. The next two rows carry different codes, 0x80080005 and
    // 0x80004004, and both count, since the decision rests on the message and not on the number.
    // The program name may be with or without ".exe".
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
    // There is no Context line here, so the answer must come from the English wording together
    // with the code 0x80bb0007.
    const std::string refusal =
        "VBoxManage: error: Cannot attach medium '/p/parent.vdi': the media type 'MultiAttach' "
        "can only be attached to machines that were created with VirtualBox 4.0 or later\n"
        "VBoxManage: error: Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)\n";
    EXPECT_TRUE(is_multiattach_refusal(refusal));
    EXPECT_FALSE(is_multiattach_refusal(""));
    // Without a status code the function returns before it looks at any wording.
    EXPECT_FALSE(is_multiattach_refusal(
        "VBoxManage: error: Cannot attach medium '/p/d.vdi': the media type 'Normal' is wrong"));
    // The code alone is not enough, because a session locked by another process gives the same
    // one.
    EXPECT_FALSE(is_multiattach_refusal("code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007)\n"));
}

TEST(VbmStatusCode, SpecialCodesAreNegative) {
    // The top bit is set, so the signed value is 0x80BB0007 less 2 to the power 32: 2159738887 -
    // 4294967296 = -2135228409.
    EXPECT_EQ(VBM_SESSION_LOCKED, -2135228409);
    EXPECT_LT(VBM_SERVICE_START_FAILED, 0);
    EXPECT_LT(VBM_RPC_SERVER_UNAVAILABLE, 0);
}

}  // namespace

// The errors the task acts on, as VirtualBox prints them when its service
// speaks English, Russian or Turkish: only the message line changes, and
// each is recognised by its code and the untranslated lines.
TEST(VbmErrors, RecognisedInEveryLanguage) {
    // Starts the message line as well as the Details and Context lines. The UUID conflict check
    // requires the output to begin with exactly this text.
    const std::string e = "VBoxManage: error: ";
    // One error in three languages, with the lines that stay the same in each. Some rows share a
    // code on purpose: the locked session and the multi-attach refusal both have 0x80bb0007, and
    // only the call in their Context lines, LockMachine or AttachDevice, separates them in Russian
    // and Turkish. Rows without a Context line show that its absence is harmless.
    struct Kind {
        const char* name;
        const char* en;
        const char* ru;
        const char* tr;
        std::string rest;  // the Details and Context lines
        int32_t code;
        // The expected answers of the three recognisers called in the loop. At most one is true in
        // a row, so each row also checks that the other recognisers do not claim its error.
        bool refusal, conflict, unloadable;
    } kinds[] = {
        {"not found", "Could not find a registered machine named 'kavri_1'",
         "Невозможно найти зарегистрированную машину с именем 'kavri_1'",
         "'kavri_1' adlı kayıtlı bir makine bulunamadı",
         e +
             "Details: code VBOX_E_OBJECT_NOT_FOUND (0x80bb0001), component VirtualBoxWrap, "
             "interface IVirtualBox, callee nsISupports\n" +
             e +
             "Context: \"FindMachine(Bstr(a->argv[0]).raw(), machine.asOutParam())\" at line "
             "2719 of file VBoxManageInfo.cpp\n",
         static_cast<int32_t>(0x80BB0001u), false, false, false},
        {"locked session",
         "The machine 'kavri_1' is already locked for a session (or being unlocked)",
         "Машина 'kavri_1' уже заблокирована для сессии (или разблокируется)",
         "'kavri_1' makinesi zaten bir oturum için kilitlendi (veya kilidi açılıyor)",
         e +
             "Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component MachineWrap, "
             "interface IMachine, callee nsISupports\n" +
             e +
             "Context: \"LockMachine(a->session, LockType_Write)\" at line 1234 of file "
             "VBoxManageStorageController.cpp\n",
         VBM_SESSION_LOCKED, false, false, false},
        {"not mutable", "The machine is not mutable (state is Saved)",
         "Машина не находится в изменяемом состоянии (состояние Сохранена)",
         "Makine değiştirilebilir değil (durum Kaydedildi)",
         e + "Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002), component MachineWrap, interface "
             "IMachine, callee nsISupports\n",
         VBM_INVALID_VM_STATE, false, false, false},
        {"not ready", "The object is not ready", "Объект не готов", "Nesne hazır değil",
         e + "Details: code E_ACCESSDENIED (0x80070005), component SessionMachine, interface "
             "IMachine\n",
         static_cast<int32_t>(0x80070005u), false, false, false},
        {"host power management", "VM is paused due to host power management",
         "ВМ приостановлена средствами управления питанием ПК",
         "VM, anamakine güç yönetiminden dolayı duraklatıldı",
         e +
             "Details: code VBOX_E_INVALID_VM_STATE (0x80bb0002), component ConsoleWrap, "
             "interface IConsole, callee nsISupports\n" +
             e + "Context: \"Resume()\" at line 540 of file VBoxManageControlVM.cpp\n",
         VBM_INVALID_VM_STATE, false, false, false},
        {"multi-attach refusal",
         "Cannot attach medium '/p/base.vdi' {6c4d3a2b-1111-4222-8333-944455556666}: the media "
         "type 'MultiAttach' can only be attached to machines that were created with VirtualBox "
         "4.0 or later",
         "Невозможно подключить носитель '/p/base.vdi' {6c4d3a2b-1111-4222-8333-944455556666}: "
         "носитель типа 'MultiAttach' можно подключать только к машинам VirtualBox 4.0 и новее",
         "'/p/base.vdi' {6c4d3a2b-1111-4222-8333-944455556666} ortamı eklenemiyor",
         e +
             "Details: code VBOX_E_INVALID_OBJECT_STATE (0x80bb0007), component SessionMachine, "
             "interface IMachine, callee nsISupports\n" +
             e +
             "Context: \"AttachDevice(Bstr(pszCtl).raw(), port, device, DeviceType_HardDisk, "
             "pMedium2Mount)\" at line 776 of file VBoxManageStorageController.cpp\n",
         VBM_SESSION_LOCKED, true, false, false},
        {"UUID conflict",
         "Cannot register the hard disk '/p/base.vdi' {6c4d3a2b-1111-4222-8333-944455556666} "
         "because a hard disk '/q/old.vdi' with UUID {6c4d3a2b-1111-4222-8333-944455556666} "
         "already exists",
         "Невозможно зарегистрировать жёсткий диск '/p/base.vdi' "
         "{6c4d3a2b-1111-4222-8333-944455556666}, так как жёсткий диск '/q/old.vdi' с UUID "
         "{6c4d3a2b-1111-4222-8333-944455556666} уже существует",
         "'/p/base.vdi' {6c4d3a2b-1111-4222-8333-944455556666} sabit diski kaydedilemiyor, çünkü "
         "UUID'si {6c4d3a2b-1111-4222-8333-944455556666} olan '/q/old.vdi' sabit diski zaten var",
         e +
             "Details: code NS_ERROR_INVALID_ARG (0x80070057), component VirtualBoxWrap, interface "
             "IVirtualBox, callee nsISupports\n" +
             e +
             "Context: \"OpenMedium(Bstr(pszFilenameOrUuid).raw(), enmDevType, enmAccessMode, "
             "fForceNewUuidOnOpen, pMedium.asOutParam())\" at line 187 of file "
             "VBoxManageDisk.cpp\n",
         VBM_INVALID_ARG, false, true, false},
        {"saved state that does not load",
         "The saved state file '/s/Snapshots/x.sav' is invalid (VERR_SSM_INTEGRITY_FOOTER). "
         "Delete the saved state and try again",
         "Файл сохранённого состояния '/s/Snapshots/x.sav' повреждён "
         "(VERR_SSM_INTEGRITY_FOOTER). Удалите сохранённое состояние и повторите попытку",
         "'/s/Snapshots/x.sav' kaydedilmiş durum dosyası geçersiz (VERR_SSM_INTEGRITY_FOOTER)",
         e + "Details: code VBOX_E_FILE_ERROR (0x80bb0004), component MachineWrap, interface "
             "IMachine\n",
         static_cast<int32_t>(0x80BB0004u), false, false, true},
    };
    for (const Kind& k : kinds) {
        for (const char* message : {k.en, k.ru, k.tr}) {
            // The message has to be the first line, since the UUIDs are collected from that line
            // alone. Eight kinds in three languages make 24 outputs.
            std::string output = e + message + "\n" + k.rest;
            SCOPED_TRACE(output);
            EXPECT_EQ(vbm_status_code(output), k.code);
            EXPECT_EQ(is_multiattach_refusal(output), k.refusal);
            // The English conflict is settled by its wording. The Russian and Turkish ones need
            // the invalid-argument code, the OpenMedium call and the same braced UUID twice in the
            // message.
            EXPECT_EQ(is_medium_uuid_conflict(output), k.conflict);
            std::string words;
            // Only the returned answer is compared; what words holds afterwards is not checked.
            EXPECT_EQ(hc::unloadable_saved_state(output, words), k.unloadable);
        }
    }
}

// The second row has quotes inside the call and a carriage return at the end of the line: the
// inner quotes must stay, and all from the closing quote on must go. Unquoted text is returned as
// it stands. In the row that starts with "a description" the blank before the marker means that no
// program printed the line, so there is no context.
TEST(VbmOutput, ErrorContextIsTheQuotedCall) {
    struct {
        const char* output;
        const char* context;
    } cases[] = {
        {"VBoxManage: error: Context: \"Resume()\" at line 540 of file VBoxManageControlVM.cpp\n",
         "Resume()"},
        {"x\nVBoxManage: error: Context: \"A(\"b\")\" at line 1 of file F.cpp\r\n", "A(\"b\")"},
        {"VBoxManage: error: Context: unquoted\n", "unquoted"},
        {"a description: error: Context: \"Resume()\" at line 1\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(vbm_error_context(c.output), c.context);
    }
}

/*
 * Feeds short English and Russian listings to the readers and checks both how a value was found
 * and the value itself. The reader tests each walk a table of cases, with SCOPED_TRACE naming the
 * one that fails. The result variable is new for each case, so a kNo case also shows that the
 * reader left it alone. The Russian listings lack the English label being looked for, which forces
 * the search by form. The UUID check has its own test because the bridged interface search rests
 * on it.
 */
#include "hypervisor/vbm_listing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hc::Found;

// Russian as VirtualBox 7.1 prints it: every label, and some values,
// translated.
const char kHostInfoRu[] =
    "Информация о хосте:\n\nВремя хоста: 2027-01-03T10:00:00.000000000Z\n"
    "Число активных процессоров: 6\nЧисло процессоров: 8\n"
    "Процессор поддерживает PAE: да\nРазмер памяти: 16384 МБайт\n";

// The Russian listing has 6 before 8. With 8 and 6 as the host's counts the first pass looks for 8
// through the whole listing and finds it, although 6 stands earlier; with 12 and 6 only the second
// pass matches. The first English case passes 6 twice and still gets 8, because the label outranks
// the host's counts.
TEST(ListedProcessorCount, EnglishLabelElseOneOfTheHostsOwnCounts) {
    struct {
        const char* name;
        std::string output;
        int configured, online;
        Found found;
        int count;
    } cases[] = {
        {"English", "Host Information:\n  Processor online count: 6\n  Processor count: 8\n", 6, 6,
         Found::kByLabel, 8},
        {"English, not a number", "Processor count: many\n", 8, 8, Found::kNo, 0},
        {"Russian, the configured count", kHostInfoRu, 8, 6, Found::kByLanguage, 8},
        {"Russian, the online count only", kHostInfoRu, 12, 6, Found::kByLanguage, 6},
        {"Russian, no count of this host", kHostInfoRu, 12, 4, Found::kNo, 0},
        {"Russian, host counts unknown", kHostInfoRu, 0, 0, Found::kNo, 0},
        {"an error's numbers are no count",
         "VBoxManage: error: Details: code E_FAIL (0x80004005), component 8\n", 8, 8, Found::kNo,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int count = 0;
        EXPECT_EQ(hc::listed_processor_count(c.output, c.configured, c.online, count), c.found);
        EXPECT_EQ(count, c.count);
    }
}

// A label with nothing after it counts as found, with an empty path, which tells "none installed"
// from "not listed". In the Russian cases the folder is an absolute path without the ending, and
// the bare file name has the ending without being absolute: both conditions must hold. The Windows
// path keeps its drive colon, since a line is split at its first colon only.
TEST(ListedAdditionsImage, EnglishLabelElseTheIsoPath) {
    struct {
        const char* name;
        std::string output;
        Found found;
        std::string path;
    } cases[] = {
        {"English",
         "Default machine folder:  /home/v/VMs\nDefault Guest Additions ISO:  /a/b.iso\n",
         Found::kByLabel, "/a/b.iso"},
        {"English, none installed", "Default Guest Additions ISO:\nUser language: ru\n",
         Found::kByLabel, ""},
        {"Russian",
         "Папка машин по умолчанию:   /home/v/VirtualBox VMs\n"
         "ISO Дополнений Гостевой ОС по умолчанию:  /usr/share/virtualbox/VBoxGuestAdditions.ISO\n",
         Found::kByLanguage, "/usr/share/virtualbox/VBoxGuestAdditions.ISO"},
        {"Russian on Windows",
         "ISO Дополнений Гостевой ОС по умолчанию: C:\\Program Files\\Oracle\\VirtualBox/"
         "VBoxGuestAdditions.iso\n",
         Found::kByLanguage, "C:\\Program Files\\Oracle\\VirtualBox/VBoxGuestAdditions.iso"},
        {"Russian, a relative name is no image", "Образ: VBoxGuestAdditions.iso\n", Found::kNo, ""},
        {"Russian, none installed", "Папка машин по умолчанию:   /home/v/VMs\n", Found::kNo, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        EXPECT_EQ(hc::listed_additions_image(c.output, path), c.found);
        EXPECT_EQ(path, c.path);
    }
}

// The name "en0: Wi-Fi (AirPort)" survives because only the colon after the label splits the line,
// and en1 is ignored because the first record wins. A GUID on the very first line has no line
// before it that could be a name.
TEST(ListedBridgedInterface, EnglishLabelElseTheLineBeforeTheFirstGuid) {
    struct {
        const char* name;
        std::string output;
        Found found;
        std::string iface;
    } cases[] = {
        {"English, indented",
         "  Name:            eno1\n  GUID:   316f6e65-0000-4000-8000-309c233b62a9\n",
         Found::kByLabel, "eno1"},
        {"Russian, a name with a colon",
         "Имя:            en0: Wi-Fi (AirPort)\nGUID:            "
         "00000000-0000-4000-8000-000000000001\nСтатус:          Включен\n\n"
         "Имя:            en1\nGUID:            00000000-0000-4000-8000-000000000002\n",
         Found::kByLanguage, "en0: Wi-Fi (AirPort)"},
        {"Russian, no GUID", "Имя:            eth0\nСтатус:          Включен\n", Found::kNo, ""},
        {"a GUID first", "GUID: 00000000-0000-4000-8000-000000000001\n", Found::kNo, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string iface;
        EXPECT_EQ(hc::listed_bridged_interface(c.output, iface), c.found);
        EXPECT_EQ(iface, c.iface);
    }
}

// The "normal" case has the word multiattach in its path, so a search of the whole output would
// get it wrong; only the type line may decide. "the first line" has no line break before its label
// and is found by the compare() at the start of the output.
TEST(ListedMultiattach, OnlyTheEnglishTypeLineTells) {
    struct {
        const char* name;
        std::string output;
        Found found;
        bool multiattach;
    } cases[] = {
        {"multiattach", "UUID:  u\nType:           multiattach\nLocation:  /p/base.vdi\n",
         Found::kByLabel, true},
        {"normal", "UUID:  u\nType:           normal (base)\nLocation:  /p/multiattach.vdi\n",
         Found::kByLabel, false},
        {"the first line", "Type: multiattach\n", Found::kByLabel, true},
        {"Russian", "UUID:  u\nТип:            множественное подключение\n", Found::kNo, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool multiattach = false;
        EXPECT_EQ(hc::listed_multiattach(c.output, multiattach), c.found);
        EXPECT_EQ(multiattach, c.multiattach);
    }
}

// The refused texts fail in turn by length (35 characters), by an "x" where the first dash
// belongs, by a brace without its partner (37 characters) and by a digit that is not hexadecimal.
TEST(UuidText, BracesOrNot) {
    EXPECT_TRUE(hc::is_uuid_text("316f6e65-0000-4000-8000-309c233b62a9"));
    EXPECT_TRUE(hc::is_uuid_text("{316F6E65-0000-4000-8000-309C233B62A9}"));
    EXPECT_FALSE(hc::is_uuid_text("316f6e65-0000-4000-8000-309c233b62a"));
    EXPECT_FALSE(hc::is_uuid_text("316f6e65x0000-4000-8000-309c233b62a9"));
    EXPECT_FALSE(hc::is_uuid_text("{316f6e65-0000-4000-8000-309c233b62a9"));
    EXPECT_FALSE(hc::is_uuid_text("g16f6e65-0000-4000-8000-309c233b62a9"));
}

}  // namespace

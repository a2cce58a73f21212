/*
 * Checks which locale a child program is given. The tests set the locale variables for their own
 * scope, let use_utf8_untranslated_locale fill the options, and compare the entries it adds or, in
 * the last test, what a real child reports as its environment.
 */
#include "support/child_locale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/subprocess.h"
#include "testing/test_util.h"

namespace {

// A UTF-8 locale of this host spelled otherwise than host_utf8_locale(), to
// tell a kept character type from the default one; "" when there is none.
std::string other_utf8_locale() {
    for (const char* name : {"C.utf8", "en_US.UTF-8", "en_US.utf8"}) {
        // The std::string makes this a comparison of text; two plain char pointers would compare
        // addresses.
        if (hc::is_utf8_locale(name) && name != std::string(hc::host_utf8_locale())) return name;
    }
    return "";
}

TEST(ChildLocale, RecognisesUtf8LocalesThatExistHere) {
    EXPECT_TRUE(hc::is_utf8_locale(hc::host_utf8_locale()));
    // "C" and "POSIX" exist but are not UTF-8, the empty name is refused before loading, and the
    // last claims UTF-8 in its name but does not exist.
    for (const char* name : {"C", "POSIX", "", "xx_NOWHERE.UTF-8"}) {
        EXPECT_FALSE(hc::is_utf8_locale(name)) << name;
    }
}

TEST(ChildLocale, CharacterTypeIsKeptOnlyWhenItIsUtf8Here) {
    const std::string other = other_utf8_locale();
    // Without a second UTF-8 locale, a kept character type would look the same as the fallback,
    // and the cases would prove nothing.
    if (other.empty()) GTEST_SKIP() << "no second UTF-8 locale on this host";
    const std::string host = hc::host_utf8_locale();
    struct Case {
        const char* name;
        std::string lc_all, lc_ctype, lang;
        std::string ctype;  // what the child gets
    } cases[] = {
        {"no locale at all", "", "", "", host},
        {"UTF-8 from LANG", "", "", other, other},
        {"UTF-8 from LC_CTYPE over LANG", "", other, "C", other},
        {"LC_ALL decides", "C", other, other, host},
        {"UTF-8 from LC_ALL", other, "C", "C", other},
        {"a locale this host lacks", "", "", "de_XX.UTF-8", host},
        {"not UTF-8", "", "POSIX", "", host},
    };
    // An empty string stands for a variable that names nothing, as the lookup passes over empty
    // values. In "LC_ALL decides" the lookup stops at "C", which is not UTF-8, so the host's
    // locale is used although the other two variables name a usable one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hc_test::ScopedEnv lc_all("LC_ALL", c.lc_all);
        hc_test::ScopedEnv lc_ctype("LC_CTYPE", c.lc_ctype);
        hc_test::ScopedEnv lang("LANG", c.lang);
        hc::SubprocessOptions opt;
        hc::use_utf8_untranslated_locale(opt);
        EXPECT_EQ(opt.env,
                  (std::vector<std::string>{"LANG=C", "LC_CTYPE=" + c.ctype, "LC_MESSAGES=C"}));
    }
}

TEST(ChildLocale, ChildGetsNoneOfTheCallersLocaleVariables) {
    hc_test::ScopedEnv lc_all("LC_ALL", "de_DE.UTF-8");
    hc_test::ScopedEnv lc_numeric("LC_NUMERIC", "de_DE.UTF-8");
    hc_test::ScopedEnv lc_messages("LC_MESSAGES", "de_DE.UTF-8");
    hc_test::ScopedEnv lang("LANG", "de_DE.UTF-8");
    hc::SubprocessOptions opt;
    // An entry the caller made earlier must survive, because the locale settings are appended to
    // the list.
    opt.env = {"HC_KEEP=k"};
    hc::use_utf8_untranslated_locale(opt);
    hc::SubprocessResult r = hc::run_subprocess({HC_FIXTURE_DIR "/files/child.sh", "locale"}, opt);
    EXPECT_TRUE(r.ok());
    // The expected value depends on whether this host has the German locale, so the test passes
    // with or without it.
    const std::string ctype =
        hc::is_utf8_locale("de_DE.UTF-8") ? "de_DE.UTF-8" : hc::host_utf8_locale();
    EXPECT_EQ(r.output, "HC_KEEP=k\nLANG=C\nLC_CTYPE=" + ctype + "\nLC_MESSAGES=C\n");
}

}  // namespace

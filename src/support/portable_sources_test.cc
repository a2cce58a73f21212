// Guards the macOS build on every Linux test run, before a cross-build
// (scripts/cross-macos.sh) sees it: calls, names and headers that only one of
// Linux and macOS has stay in that system's files (foo_linux.cc /
// foo_darwin.cc, or a block under #ifdef __linux__ / __APPLE__), nothing calls
// what the macOS SDK deprecates, and program code reads nothing under /proc.
#include <ctype.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "testing/test_util.h"

namespace {

// Names and header prefixes, blank-separated.
struct NameList {
    // Compared with whole identifiers, so "pipe2" does not match pipe2x.
    const char* names;
    // Compared with the start of the path in angle brackets: "linux/" covers that whole directory,
    // while "malloc.h" does not match "malloc/malloc.h".
    const char* headers;
};

// Only on Linux, or only in glibc.
const NameList kLinuxOnly = {
    "pipe2 accept4 dup3 SOCK_CLOEXEC SOCK_NONBLOCK MSG_NOSIGNAL O_PATH O_TMPFILE O_DIRECT "
    "O_NOATIME O_LARGEFILE copy_file_range posix_fallocate posix_fadvise memfd_create mremap "
    "MAP_POPULATE MAP_ANONYMOUS st_atim st_mtim st_ctim lseek64 off64_t stat64 fstat64 open64 "
    "fopen64 canonicalize_file_name "
    "epoll_create epoll_create1 epoll_ctl epoll_wait eventfd signalfd timerfd_create "
    "timerfd_settime inotify_init inotify_init1 inotify_add_watch sigtimedwait sigwaitinfo "
    "timer_create timer_settime timer_delete clock_nanosleep CLOCK_BOOTTIME ppoll sighandler_t "
    "SIGPOLL SIGPWR SIGSTKFLT SIGRTMIN SIGRTMAX "
    "prctl gettid execvpe sched_getaffinity sched_setaffinity RUSAGE_THREAD pthread_getattr_np "
    "pthread_tryjoin_np pthread_timedjoin_np pthread_condattr_setclock pthread_mutex_timedlock "
    "pthread_spin_init pthread_spin_lock pthread_barrier_init sem_init sem_timedwait "
    "program_invocation_name program_invocation_short_name dl_iterate_phdr "
    "getauxval get_nprocs get_nprocs_conf sysinfo _SC_AVPHYS_PAGES strchrnul memrchr rawmemchr "
    "getrandom TEMP_FAILURE_RETRY __GLIBC__ __GLIBC_MINOR__ SO_PEERCRED TCP_KEEPIDLE",
    "linux/ asm/ sys/prctl.h sys/epoll.h sys/eventfd.h sys/signalfd.h sys/timerfd.h "
    "sys/inotify.h sys/sysinfo.h sys/sendfile.h sys/vfs.h sys/statfs.h sys/auxv.h "
    "sys/sysmacros.h sys/personality.h link.h malloc.h features.h gnu/ endian.h byteswap.h "
    "error.h mntent.h",
};

// Only on macOS (sysctl left glibc in 2.32).
const NameList kMacOnly = {
    "_NSGetExecutablePath _NSGetEnviron _NSGetArgv _dyld_image_count _dyld_get_image_header "
    "_dyld_get_image_name sysctl sysctlbyname proc_pidinfo proc_pidpath proc_listpids "
    "mach_host_self mach_task_self host_processor_info host_statistics host_statistics64 "
    "task_info mach_absolute_time mach_timebase_info vm_deallocate kqueue kevent st_atimespec "
    "st_mtimespec st_ctimespec st_birthtime st_birthtimespec kinfo_proc SZOMB F_FULLFSYNC "
    "F_NOCACHE O_EXLOCK O_SHLOCK O_SYMLINK SO_NOSIGPIPE TCP_KEEPALIVE",
    "mach/ mach-o/ libproc.h Availability.h AvailabilityMacros.h TargetConditionals.h "
    "CoreFoundation/ crt_externs.h sys/sysctl.h sys/proc.h sys/proc_info.h libkern/ os/ "
    "dispatch/ malloc/ IOKit/ sys/event.h",
};

// On both, but with other arguments, results or availability.
const NameList kDiffering = {
    "posix_spawn_file_actions_addchdir_np pthread_setname_np strerror_r qsort_r sendfile "
    "statfs fstatfs statvfs fstatvfs",
    "sys/statvfs.h sys/mount.h",
};

// Deprecated by the macOS SDK, so a -Werror build there fails.
const NameList kDeprecatedOnMac = {
    "sprintf vsprintf tmpnam tempnam mktemp gets syscall",
    "",
};

// Breaks a blank-separated list into a set. The terminating NUL is handled like a blank, so the
// last word is stored before the function returns.
std::set<std::string> split(const char* text) {
    std::set<std::string> out;
    std::string word;
    for (const char* p = text;; ++p) {
        if (*p && *p != ' ') {
            word += *p;
            continue;
        }
        // Two blanks in a row, or an empty list, would otherwise put an empty string in the set,
        // and as a header prefix that would match every header.
        if (!word.empty()) out.insert(word);
        word.clear();
        if (!*p) return out;
    }
}

// kNowhere: a rule's names belong to no code at all.
enum class Platform { kBoth, kLinux, kMac, kNowhere };

struct Source {
    // Starts with the top directory, as in "src/a/x.cc"; is_test_code relies on that form for its
    // "tests/" and "bench/" prefixes.
    std::string path;  // relative to the source tree
    std::string text;
};

// The size test comes first because s.size() - n would wrap around for a string shorter than the
// tail.
bool ends_with(const std::string& s, const char* tail) {
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Walks root/rel recursively and appends each .cc and .h file with its contents. A directory that
// can't be opened adds nothing and reports nothing, which is why the test checks the number of
// sources found.
void collect(const std::string& root, const std::string& rel, std::vector<Source>& out) {
    DIR* dir = opendir((root + "/" + rel).c_str());
    if (!dir) return;
    // The names are gathered and the directory closed before descending, so that just one
    // directory is open at a time however deep the tree is.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir)) names.push_back(e->d_name);
    closedir(dir);
    for (const std::string& name : names) {
        // Skips hidden entries and also "." and "..", which would make the recursion endless.
        if (name[0] == '.') continue;
        std::string path = rel + "/" + name;
        struct stat st;
        // lstat does not follow symbolic links, so a link is neither a directory nor a regular
        // file here and is passed over; a link to a parent directory can't cause a loop.
        if (lstat((root + "/" + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            collect(root, path, out);
        } else if (S_ISREG(st.st_mode) && (ends_with(name, ".cc") || ends_with(name, ".h"))) {
            out.push_back({path, hc_test::read_all(root + "/" + path)});
        }
    }
}

// One line of a source with comments removed, split into what the compiler
// reads (literals blanked) and the string literals' contents.
struct Line {
    // Counted from 1, as used in the "path:line" reports.
    int number;
    std::string code;
    std::vector<std::string> strings;
};

// Scans the text once, character by character, with a state that survives line ends, so block
// comments and raw strings may span lines. Each literal leaves one blank in the code, which keeps
// the words on its two sides apart, and its contents go to strings. For fopen("/proc/x", "r") the
// code keeps fopen, the brackets and the comma, and strings holds "/proc/x" and "r".
std::vector<Line> lex(const std::string& text) {
    std::vector<Line> lines(1, Line{1, "", {}});
    enum { kCode, kLineComment, kBlockComment, kString, kChar, kRaw } state = kCode;
    // The text that closes the current raw string: for R"x( it is )x" including the quote.
    std::string raw_end;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\n') {
            // A line comment is the one state that a line feed ends.
            if (state == kLineComment) state = kCode;
            lines.push_back(Line{lines.back().number + 1, "", {}});
            // A literal that continues on this line needs its own entry, because the string states
            // append to strings.back(), which must not be called on an empty vector.
            if (state == kString || state == kRaw) lines.back().strings.emplace_back();
            continue;
        }
        Line& line = lines.back();
        switch (state) {
            case kCode:
                if (c == '/' && next == '/') {
                    state = kLineComment;
                } else if (c == '/' && next == '*') {
                    state = kBlockComment;
                    ++i;
                } else if (c == 'R' && next == '"') {
                    // The delimiter between the quote and the bracket may be empty, and then
                    // raw_end is just a bracket and a quote.
                    size_t open = text.find('(', i + 2);
                    if (open == std::string::npos) break;
                    raw_end = ")" + text.substr(i + 2, open - i - 2) + "\"";
                    state = kRaw;
                    line.code += ' ';
                    line.strings.emplace_back();
                    // Continues after the bracket, as the loop adds one.
                    i = open;
                } else if (c == '"') {
                    state = kString;
                    line.code += ' ';
                    line.strings.emplace_back();
                } else if (c == '\'' &&
                           !(i > 0 && isalnum(static_cast<unsigned char>(text[i - 1])))) {
                    // (After a digit it separates digits.)
                    state = kChar;
                    line.code += ' ';
                } else {
                    line.code += c;
                }
                break;
            case kLineComment:
                break;
            case kBlockComment:
                if (c == '*' && next == '/') {
                    state = kCode;
                    ++i;
                }
                break;
            case kString:
            case kChar:
                if (c == '\\') {
                    // The character after a backslash is stored as it stands, not decoded, and it
                    // can't end the literal even if it is a quote.
                    if (state == kString) line.strings.back() += next;
                    ++i;
                } else if (c == (state == kString ? '"' : '\'')) {
                    state = kCode;
                } else if (state == kString) {
                    line.strings.back() += c;
                }
                break;
            case kRaw:
                // Quotes and backslashes have no meaning in a raw string; nothing but the full
                // closing text ends it.
                if (text.compare(i, raw_end.size(), raw_end) == 0) {
                    state = kCode;
                    i += raw_end.size() - 1;
                } else {
                    line.strings.back() += c;
                }
                break;
        }
    }
    return lines;
}

// The cast is needed because isalnum is undefined for negative char values, which bytes of
// non-ASCII text can be.
bool is_word(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Lists the identifiers and keywords of a line in order, repeats included, so a name used twice is
// reported twice.
std::vector<std::string> words(const std::string& code) {
    std::vector<std::string> out;
    for (size_t i = 0; i < code.size();) {
        if (!is_word(code[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < code.size() && is_word(code[j])) ++j;
        // A run that starts with a digit is a number and is dropped whole: 0x1F gives no word, and
        // 1'000 gives two runs that are both dropped.
        if (!isdigit(static_cast<unsigned char>(code[i]))) out.push_back(code.substr(i, j - i));
        i = j;
    }
    return out;
}

// The header of an "#include <...>" line, or "".
std::string system_header(const std::string& code) {
    size_t p = code.find_first_not_of(" \t");
    if (p == std::string::npos || code[p] != '#') return "";
    // Blanks are allowed between the hash sign and the directive, as in "#  include <x.h>".
    p = code.find_first_not_of(" \t", p + 1);
    if (p == std::string::npos || code.compare(p, 7, "include") != 0) return "";
    size_t open = code.find('<', p);
    // If there is no opening bracket, open is npos and this search finds nothing either. An
    // include in quotes ends up here too, since lex has blanked the name.
    size_t close = code.find('>', open);
    if (open == std::string::npos || close == std::string::npos) return "";
    return code.substr(open + 1, close - open - 1);
}

// Tracks #if blocks that name a platform: what the line at hand is built
// for.
class PlatformBlocks {
  public:
    // Takes each line of a file in order and keeps one stack entry per open conditional.
    // Conditionals that name no platform are pushed too, as kBoth, so that each #endif removes the
    // entry of its own #if.
    void see(const std::string& code) {
        size_t p = code.find_first_not_of(" \t");
        if (p == std::string::npos || code[p] != '#') return;
        std::vector<std::string> w = words(code.substr(p + 1));
        if (w.empty()) return;
        if (w[0] == "if" || w[0] == "ifdef" || w[0] == "ifndef") {
            Platform kind = Platform::kBoth;
            // An exclamation mark anywhere in the condition counts as negation: "#if
            // !defined(__APPLE__)" finds kMac and turns it into kLinux.
            bool negated = w[0] == "ifndef" || code.find('!') != std::string::npos;
            for (const std::string& x : w) {
                if (x == "__linux__" || x == "__linux") kind = Platform::kLinux;
                if (x == "__APPLE__" || x == "__MACH__") kind = Platform::kMac;
            }
            if (negated && kind != Platform::kBoth) kind = other(kind);
            stack_.push_back(kind);
        } else if ((w[0] == "else" || w[0] == "elif") && !stack_.empty()) {
            // The #else of a Linux block counts as macOS code and the reverse. The condition of an
            // #elif is not examined: its block becomes kBoth, to which each of the rules applies,
            // and a later #else stays kBoth.
            stack_.back() = w[0] == "else" ? other(stack_.back()) : Platform::kBoth;
        } else if (w[0] == "endif" && !stack_.empty()) {
            stack_.pop_back();
        }
    }
    // Looks from the innermost block outwards for one that names a platform, so a plain #if inside
    // an #ifdef __linux__ block still counts as Linux code.
    Platform current() const {
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
            if (*it != Platform::kBoth) return *it;
        }
        return Platform::kBoth;
    }

  private:
    // With two platforms, not being one means being the other; kBoth has no opposite and stays as
    // it is.
    static Platform other(Platform p) {
        return p == Platform::kLinux ? Platform::kMac
               : p == Platform::kMac ? Platform::kLinux
                                     : Platform::kBoth;
    }
    // The innermost open conditional is last.
    std::vector<Platform> stack_;
};

// Test code may name /proc paths; the lists of names and headers apply to it like to the rest.
bool is_test_code(const std::string& path) {
    return path.compare(0, 6, "tests/") == 0 || path.compare(0, 6, "bench/") == 0 ||
           path.find("_test.") != std::string::npos || path.find("/testing/") != std::string::npos;
}

// A list and where its names belong: one platform's code, or either
// platform's (kBoth: not in code built for both).
struct Rule {
    const char* label;
    // The platform whose code may use the names, in the sense that allowed() gives it.
    Platform home;
    std::set<std::string> names;
    std::set<std::string> headers;

    Rule(const char* l, Platform h, const NameList& list)
        : label(l), home(h), names(split(list.names)), headers(split(list.headers)) {}
    // For a list with home kBoth, code for Linux or for macOS passes and shared code does not,
    // since the author of a platform file knows which variant applies. For a single platform's
    // list, p must be that platform.
    bool allowed(Platform p) const {
        if (home == Platform::kNowhere) return false;
        return home == Platform::kBoth ? p != home : p == home;
    }
    bool lists_header(const std::string& header) const {
        for (const std::string& h : headers) {
            if (header.compare(0, h.size(), h) == 0) return true;
        }
        return false;
    }
};

const std::vector<Rule>& rules() {
    // Built at the first call and then kept, so the lists are split once and not for each line
    // checked.
    static const std::vector<Rule> r = {
        {"Linux-only", Platform::kLinux, kLinuxOnly},
        {"macOS-only", Platform::kMac, kMacOnly},
        {"differs between Linux and macOS:", Platform::kBoth, kDiffering},
        {"deprecated on macOS:", Platform::kNowhere, kDeprecatedOnMac},
    };
    return r;
}

// Every problem of one file as "path:line: what".
std::vector<std::string> check(const Source& src) {
    // A platform suffix in the file name settles the platform for the whole file, and conditionals
    // inside it are then ignored.
    Platform file_platform = ends_with(src.path, "_linux.cc")    ? Platform::kLinux
                             : ends_with(src.path, "_darwin.cc") ? Platform::kMac
                                                                 : Platform::kBoth;
    std::vector<std::string> problems;
    PlatformBlocks blocks;
    for (const Line& line : lex(src.text)) {
        // Must run before current(), so that a directive is already in effect for its own line and
        // those after it.
        blocks.see(line.code);
        Platform p = file_platform != Platform::kBoth ? file_platform : blocks.current();
        auto report = [&](const std::string& what) {
            problems.push_back(src.path + ":" + std::to_string(line.number) + ": " + what);
        };
        std::string header = system_header(line.code);
        for (const Rule& rule : rules()) {
            if (rule.allowed(p)) continue;
            if (!header.empty()) {
                if (rule.lists_header(header))
                    report(std::string(rule.label) + " <" + header + ">");
                // The words of an include line are not looked up: <sys/sysinfo.h> contains
                // sysinfo, a listed name itself, and would be reported twice.
                continue;
            }
            for (const std::string& w : words(line.code)) {
                if (rule.names.count(w)) report(std::string(rule.label) + " " + w);
            }
        }
        if (p != Platform::kLinux && !is_test_code(src.path)) {
            for (const std::string& str : line.strings) {
                // The string must be "/proc" or continue with a slash, so "/process" and "pipe2
                // /proc" pass.
                if (str.compare(0, 5, "/proc") == 0 && (str.size() == 5 || str[5] == '/'))
                    report("reads /proc, which macOS has not: \"" + str + "\"");
            }
        }
    }
    return problems;
}

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += s + "\n";
    return out;
}

TEST(PortableSources, PlatformCallsStayInTheirPlatformsFiles) {
    std::vector<Source> sources;
    for (const char* dir : {"src", "tools", "tests", "bench"}) collect(HC_SOURCE_DIR, dir, sources);
    // Without this, a wrong HC_SOURCE_DIR would yield no sources, hence no problems, and the test
    // would pass without having checked a thing.
    ASSERT_GT(sources.size(), 50u) << "source tree not found at " << HC_SOURCE_DIR;
    std::vector<std::string> problems;
    for (const Source& src : sources) {
        if (ends_with(src.path, "/portable_sources_test.cc")) continue;  // the lists above
        for (const std::string& p : check(src)) problems.push_back(p);
    }
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The checker itself, on sources written for the purpose.
TEST(PortableSources, CheckerSeesCallsAndHeadersButNotCommentsOrGuardedBlocks) {
    // Each row gives a path, a text and the number of reports expected. In the first, the header
    // and pipe2 make 2. In the row with #ifdef and #else, both branches match their platform, so
    // just the gettid after #endif counts. The sprintf row shows that a platform file is no excuse
    // for a deprecated call. In the raw string row the inner quote ends nothing, and the one
    // report comes from the call behind it.
    struct Case {
        const char* path;
        const char* text;
        size_t problems;
    } cases[] = {
        {"src/a/x.cc", "#include <sys/epoll.h>\nint f() { return pipe2(p, 0); }\n", 2},
        {"src/a/x_linux.cc", "#include <sys/epoll.h>\nint f() { return pipe2(p, 0); }\n", 0},
        {"src/a/x_linux.cc", "#include <mach/mach.h>\n", 1},
        {"src/a/x_darwin.cc", "#include <mach/mach.h>\nuint32_t n = _dyld_image_count();\n", 0},
        {"src/a/x.cc", "// pipe2 and /* accept4 */ are named here only\nint pipe2x;\n", 0},
        {"src/a/x.cc", "const char* s = \"pipe2 /proc\";\nint z = 1'000;\n", 0},
        {"src/a/x.cc", "FILE* f = fopen(\"/proc/self/stat\", \"r\");\n", 1},
        {"src/a/x_test.cc", "FILE* f = fopen(\"/proc/self/stat\", \"r\");\n", 0},
        {"src/a/x.cc",
         "#ifdef __linux__\nn = readlink(\"/proc/self/exe\", b, 9) + gettid();\n"
         "#else\nn = sysctlbyname(\"hw.memsize\", 0, 0, 0, 0);\n#endif\nn = gettid();\n",
         1},
        {"src/a/x.cc", "#if !defined(__APPLE__)\nint t = gettid();\n#endif\n", 0},
        {"src/a/x.cc", "pthread_setname_np(\"timer\");\n", 1},
        {"src/a/x_linux.cc", "n = sprintf(buf, \"%d\", i);\n", 1},
        {"src/a/x_darwin.cc", "pthread_setname_np(\"timer\");\n#include <sys/sysctl.h>\n", 0},
        {"src/a/x.cc", "const char* r = R\"x(a \" pipe2 )x\"; int y = pipe2(p, 0);\n", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found = check({c.path, c.text});
        EXPECT_EQ(found.size(), c.problems) << c.path << ":\n" << c.text << "\n" << joined(found);
    }
}

}  // namespace

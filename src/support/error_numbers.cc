/*
 * Turns an error number or HTTP status into text for people to read. kavrierror first asks
 * known_message, a single switch that maps each number it knows to a string literal; a null answer
 * means there is no row, and only then is a text built from the number in a per-thread buffer.
 * Literals stay valid for the whole run, while a built text lasts until the same thread builds the
 * next one. Neither function reads errno, so the text never tells why a system call failed.
 */
#include "support/error_numbers.h"

#include <cstdio>

namespace {

// Gives null when the number has no row, which is the signal kavrierror needs to build a text
// itself. The texts are literals, so callers may keep the pointer and threads may share it. A new
// constant in the header needs a row here too: without one the code still compiles, and a new -244
// would just read "Error -244".
const char* known_message(int code) {
    // Two labels with the same value do not compile, so a number given to two constants that both
    // have rows is caught here.
    switch (code) {
        // Zero has a row of its own, so a successful return code reads "Success" and not "Error
        // 0".
        case KAVRI_SUCCESS:
            return "Success";
        case ERR_SELECT:
            return "select() failed";
        case ERR_MALLOC:
            return "malloc() failed";
        case ERR_READ:
            return "read() failed";
        case ERR_WRITE:
            return "write() failed";
        case ERR_FREAD:
            return "fread() failed";
        case ERR_FWRITE:
            return "fwrite() failed";
        case ERR_IO:
            return "system I/O error";
        case ERR_CONNECT:
            return "connect() failed";
        case ERR_FOPEN:
            return "fopen() failed";
        case ERR_RENAME:
            return "rename() failed";
        case ERR_UNLINK:
            return "unlink() failed";
        case ERR_OPENDIR:
            return "opendir() failed";
        case ERR_XML_PARSE:
            return "unexpected XML tag or syntax";
        case ERR_RESOLVE_HOST:
            return "can't resolve hostname";
        case ERR_DOWNLOAD_TIMEOUT:
            return "file download timed out";
        case ERR_UPLOAD_TIMEOUT:
            return "file upload timed out";
        case ERR_NULL:
            return "unexpected null pointer";
        case ERR_NEGATIVE:
            return "unexpected negative value";
        case ERR_BUFFER_OVERFLOW:
            return "buffer overflow";
        case ERR_MD5_FAILED:
            return "md5 checksum failed for file";
        case ERR_RSA_FAILED:
            return "RSA key check failed for file";
        // FILE_LOCK::lock returns this when it cannot open or create the lock file; the text
        // carries no path, so a log line has to add it.
        case ERR_OPEN:
            return "open() failed";
        case ERR_DUP:
            return "dup() failed";
        case ERR_NO_SIGNATURE:
            return "no signature";
        case ERR_THREAD:
            return "thread failure";
        case ERR_SIGNAL_CAUGHT:
            return "caught signal";
        case ERR_BAD_FORMAT:
            return "bad file format";
        case ERR_UPLOAD_TRANSIENT:
            return "transient upload error";
        case ERR_UPLOAD_PERMANENT:
            return "permanent upload error";
        case ERR_PREFS_NO_WORK:
            return "user preferences say can't start work";
        case ERR_ALREADY_ATTACHED:
            return "already attached to project";
        case ERR_FILE_TOO_BIG:
            return "file size too big";
        case ERR_GETRUSAGE:
            return "getrusage() failed";
        case ERR_BENCHMARK_FAILED:
            return "benchmark failed";
        case ERR_BAD_HEX_KEY:
            return "hex format key data bad";
        case ERR_GETADDRINFO:
            return "getaddrinfo() failed";
        case ERR_DB_NOT_FOUND:
            return "no database rows found in lookup/enumerate";
        case ERR_DB_NOT_UNIQUE:
            return "database lookup not unique";
        case ERR_DB_CANT_CONNECT:
            return "can't connect to database";
        case ERR_GETS:
            return "gets()/fgets() failed";
        case ERR_SCANF:
            return "scanf()/fscanf() failed";
        // The numbers skip from -140 to -143, so kavrierror(-141) and kavrierror(-142) fall to the
        // default and give "Error -141" and "Error -142".
        case ERR_READDIR:
            return "readdir() failed";
        case ERR_SHMGET:
            return "shmget() failed";
        case ERR_SHMCTL:
            return "shmctl() failed";
        case ERR_SHMAT:
            return "shmat() failed";
        case ERR_FORK:
            return "fork() failed";
        case ERR_EXEC:
            return "exec() failed";
        case ERR_NOT_EXITED:
            return "process didn't exit";
        case ERR_NOT_IMPLEMENTED:
            return "system call not implemented";
        case ERR_GETHOSTNAME:
            return "gethostname() failed";
        case ERR_NETOPEN:
            return "netopen() failed";
        case ERR_SOCKET:
            return "socket() failed";
        // FILE_LOCK::lock returns this when another process holds the lock, so an ordinary
        // conflict reads as a failed call unless the caller translates the number, as
        // wait_client_mutex does.
        case ERR_FCNTL:
            return "fcntl() failed";
        case ERR_AUTHENTICATION:
            return "authentication error";
        case ERR_SCHED_SHMEM:
            return "scheduler shared memory contents bad";
        case ERR_ASYNC_SELECT:
            return "async select() failed";
        case ERR_BAD_RESULT_STATE:
            return "bad result state";
        case ERR_DB_CANT_INIT:
            return "can't init database";
        case ERR_REDUNDANT_STATE:
            return "state files have redundant entries";
        case ERR_NOT_FOUND:
            return "not found";
        case ERR_NO_EXIT_STATUS:
            return "no exit status in scheduler request";
        case ERR_FILE_MISSING:
            return "file missing";
        case ERR_KILL:
            return "kill() or TerminateProcess() failed";
        case ERR_SEMGET:
            return "semget() failed";
        case ERR_SEMCTL:
            return "semctl() failed";
        case ERR_SEMOP:
            return "semop() failed";
        case ERR_FTOK:
            return "ftok() failed";
        // The prefix marks the seven numbers -169 to -175 as proxy failures: a refusal there reads
        // "SOCKS: connection refused", while a plain connect() failure is -107 with its own text.
        case ERR_SOCKS_UNKNOWN:
            return "SOCKS: unknown error";
        case ERR_SOCKS_REQUEST_FAILED:
            return "SOCKS: request failed";
        case ERR_SOCKS_BAD_USER_PASS:
            return "SOCKS: bad user password";
        case ERR_SOCKS_UNKNOWN_SERVER_VERSION:
            return "SOCKS: unknown server version";
        case ERR_SOCKS_UNSUPPORTED:
            return "SOCKS: unsupported";
        case ERR_SOCKS_CANT_REACH_HOST:
            return "SOCKS: can't reach host";
        case ERR_SOCKS_CONN_REFUSED:
            return "SOCKS: connection refused";
        case ERR_TIMER_INIT:
            return "timer init";
        case ERR_INVALID_PARAM:
            return "invalid parameter";
        case ERR_SIGNAL_OP:
            return "signal op";
        case ERR_BIND:
            return "bind() failed";
        case ERR_LISTEN:
            return "listen() failed";
        case ERR_TIMEOUT:
            return "timeout";
        case ERR_PROJECT_DOWN:
            return "project down";
        // Negative, so it cannot collide with a real HTTP status: -184 reads "transient HTTP
        // error", whereas 503 reads "HTTP service unavailable".
        case ERR_HTTP_TRANSIENT:
            return "transient HTTP error";
        case ERR_RESULT_START:
            return "result start failed";
        case ERR_RESULT_DOWNLOAD:
            return "result download failed";
        case ERR_RESULT_UPLOAD:
            return "result upload failed";
        case ERR_BAD_USER_NAME:
            return "bad username";
        case ERR_INVALID_URL:
            return "invalid URL";
        case ERR_MAJOR_VERSION:
            return "bad major version";
        case ERR_NO_OPTION:
            return "no option";
        case ERR_MKDIR:
            return "mkdir() failed";
        case ERR_INVALID_EVENT:
            return "invalid event";
        // wait_client_mutex swaps -154 for this number when the lock stays held, so its user reads
        // "already running" and not "fcntl() failed".
        case ERR_ALREADY_RUNNING:
            return "already running";
        case ERR_NO_APP_VERSION:
            return "no app version";
        case ERR_RESULT_ALREADY_DONE:
            return "user already did result for this workunit";
        case ERR_ABORTED_VIA_GUI:
            return "result aborted via GUI";
        case ERR_INSUFFICIENT_RESOURCE:
            return "insufficient resources";
        case ERR_RETRY:
            return "retry";
        case ERR_WRONG_SIZE:
            return "wrong size";
        case ERR_USER_PERMISSION:
            return "user permission";
        case ERR_SHMEM_NAME:
            return "can't get shared mem segment name";
        case ERR_NO_NETWORK_CONNECTION:
            return "no available network connection";
        case ERR_IN_PROGRESS:
            return "operation in progress";
        case ERR_BAD_EMAIL_ADDR:
            return "bad email address";
        case ERR_BAD_PASSWD:
            return "bad password";
        case ERR_EMAIL_REGISTERED:
            return "email already registered";
        case ERR_ACCT_CREATION_DISABLED:
            return "account creation disabled";
        case ERR_MASTER_PAGE_START:
            return "Couldn't start master page download";
        case ERR_MASTER_PAGE_DOWNLOAD:
            return "Couldn't download master page";
        case ERR_MASTER_PAGE_PARSE:
            return "Couldn't parse master page";
        case ERR_BAD_ACCOUNT_KEY:
            return "Invalid account key";
        case ERR_ACCOUNT_FILE_WRITE:
            return "Couldn't write account file";
        case ERR_ATTACH_SERVER_ERROR:
            return "Couldn't attach because of server error";
        case ERR_SIGNING_KEY:
            return "signing key failure";
        case ERR_FFLUSH:
            return "fflush() failed";
        case ERR_FSYNC:
            return "fsync() failed";
        case ERR_TRUNCATE:
            return "truncate() failed";
        case ERR_WRONG_URL:
            return "wrong URL";
        case ERR_DUPLICATE_COPROC:
            return "coprocs with duplicate names detected";
        // -221 has no row, nor have -228, -233 and -234 further down. The unit test expects these
        // gaps to give the numbered text, so filling one means changing its list too.
        case ERR_GETGRNAM:
            return "getgrnam() failed";
        case ERR_CHOWN:
            return "chown() failed";
        case ERR_HTTP_PERMANENT:
            return "permanent HTTP error";
        // One number covers two causes, an empty name and one with "..", so the text gives both;
        // the unit test compares it character by character.
        case ERR_BAD_FILENAME:
            return "file name is empty or has '..'";
        case ERR_TOO_MANY_EXITS:
            return "application exited too many times";
        case ERR_RMDIR:
            return "rmdir() failed";
        case ERR_SYMLINK:
            return "symlink() failed";
        case ERR_DB_CONN_LOST:
            return "DB connection lost during enumeration";
        case ERR_CRYPTO:
            return "encryption error";
        case ERR_ABORTED_ON_EXIT:
            return "job was aborted on client exit";
        case ERR_PROC_PARSE:
            return "a /proc entry was not parsed correctly";
        case ERR_STATFS:
            return "statfs() failed";
        case ERR_PIPE:
            return "pipe() failed";
        case ERR_NEED_HTTPS:
            return "HTTPS needed";
        case ERR_CHMOD:
            return "chmod() failed";
        case ERR_STAT:
            return "stat() failed";
        case ERR_FCLOSE:
            return "fclose() failed";
        case ERR_TERMS_CONSENT:
            return "This project requires to consent to its terms of use";
        case ERR_INVALID_STATE:
            return "invalid state";
        // HTTP statuses can share the switch because they are positive while the error numbers are
        // zero or negative. Only a status with a row gets words: 403 gives "Error 403", and even a
        // successful 200 would give "Error 200".
        case HTTP_STATUS_NOT_FOUND:
            return "HTTP file not found";
        case HTTP_STATUS_PROXY_AUTH:
            return "HTTP proxy authentication failure";
        case HTTP_STATUS_RANGE_REQUEST:
            return "HTTP range request error";
        case HTTP_STATUS_EXPECTATION_FAILED:
            return "HTTP expectation failed";
        case HTTP_STATUS_INTERNAL_SERVER_ERROR:
            return "HTTP internal server error";
        case HTTP_STATUS_NOT_IMPLEMENTED:
            return "HTTP not implemented";
        case HTTP_STATUS_BAD_GATEWAY:
            return "HTTP bad gateway";
        case HTTP_STATUS_SERVICE_UNAVAILABLE:
            return "HTTP service unavailable";
        case HTTP_STATUS_GATEWAY_TIMEOUT:
            return "HTTP gateway timeout";
        // Null and not a generic text, because kavrierror tests for it to tell a missing row from
        // a known message.
        default:
            return nullptr;
    }
}

}  // namespace

const char* kavrierror(int code) {
    if (const char* msg = known_message(code)) return msg;
    // Static so that the pointer outlives the call, and thread_local so that two threads cannot
    // overwrite each other's text. Within one thread kavrierror(-5) and kavrierror(-6) return the
    // same pointer, and after both calls it reads "Error -6"; copy the first text before asking
    // for the second.
    static thread_local char buf[128];
    // The longest result with a 32-bit int is "Error -2147483648", 17 characters and the
    // terminating zero, far below 128.
    snprintf(buf, sizeof buf, "Error %d", code);
    return buf;
}

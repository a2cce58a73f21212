// How a VBoxManage call is run and reported: a few named kinds of call, so
// that a call site says what it means (it must work, it may fail, it is a
// quiet repeated read) and every ordinary call has the same time limit.
//
//   vbm_popen(command, output, "pause VM", hc::kVbmMandatory);
//   vbm_popen(command, output, "delete VM", hc::kVbmBestEffort.with_timeout(kDeleteTimeout));
#ifndef HC_HYPERVISOR_VBM_CALL_H
#define HC_HYPERVISOR_VBM_CALL_H

namespace hc {

// Seconds an ordinary VBoxManage call may take: far more than any of them
// needs on a busy host, and a hung VBoxManage still cannot hold the task.
inline constexpr unsigned int kVbmCallTimeout = 45;

struct VbmCall {
    // A failure is reported in the task log with the command, its output and
    // advice notes; without it only a VBoxManage that could not run at all
    // gets a line.
    bool log_error;
    // Every failure is tried again, not only the transient ones (a locked
    // session, an unreachable service), which always are.
    bool retry_failures;
    // Seconds before the command is killed and counts as -182; 0 for none.
    unsigned int timeout;
    // Every attempt goes to vbox_trace.txt and vbox_replay.txt.
    bool log_trace;

    // The same call with another time limit, for the few that need one.
    constexpr VbmCall with_timeout(unsigned int seconds) const {
        VbmCall call = *this;
        call.timeout = seconds;
        return call;
    }
    // The same call without trace records.
    constexpr VbmCall untraced() const {
        VbmCall call = *this;
        call.log_trace = false;
        return call;
    }
};

// Must work: a failure is reported, and every failure is tried again.
inline constexpr VbmCall kVbmMandatory{true, true, kVbmCallTimeout, true};
// A failure is reported, but only the transient ones are tried again: a
// refusal stays a refusal.
inline constexpr VbmCall kVbmLoggedOnce{true, false, kVbmCallTimeout, true};
// Tried again like a mandatory call, but the caller judges the output and
// reports the failure itself.
inline constexpr VbmCall kVbmQuietRetried{false, true, kVbmCallTimeout, true};
// May fail, or is expected to: nothing is reported, only the transient
// failures are tried again.
inline constexpr VbmCall kVbmBestEffort{false, false, kVbmCallTimeout, true};
// A state read repeated while waiting: best effort, and left out of the
// trace, which it would fill.
inline constexpr VbmCall kVbmQuietPoll = kVbmBestEffort.untraced();

}  // namespace hc

#endif  // HC_HYPERVISOR_VBM_CALL_H

// Putting the whole runtime back to its state before start-up, for tests:
// its process-wide state, the client's status, and what the upload and
// graphics channels hold.
#ifndef HC_RUNTIME_RUNTIME_RESET_H
#define HC_RUNTIME_RUNTIME_RESET_H

namespace hc {
namespace runtime {

// Back to the state before start-up (for tests): the block is detached from
// the runtime (not unmapped) and the slot lock released without deleting
// its file.
void reset();

}  // namespace runtime
}  // namespace hc

#endif

// What the task driver sets up and serves besides the VM itself: the CPU
// and network limits from the client's preferences, the floppy mailbox's
// first message, the web and remote-desktop addresses reported to the
// client, the guest's trickle and upload requests, and the periodic
// trickle-up message.
#ifndef HC_DRIVER_SIDE_CHANNELS_H
#define HC_DRIVER_SIDE_CHANNELS_H

#include <string>

#include "hypervisor/vbox_base.h"
#include "initdata/app_init_data.h"

// The preferences' CPU limit (0 = 100 %, at least 1 %) and, when the
// preferences limit a direction, the smaller such limit in KB/s.
void set_throttles(APP_INIT_DATA& aid, VBOX_BASE& vm);

// With the floppy mailbox on: the user's and host's identity and credit as
// six "KAVRI_..." lines (with the job's data-format option), else the
// slot's whole init_data.xml.
void set_floppy_image(APP_INIT_DATA& aid, VBOX_BASE& vm);

// The guest's web application (the forwarded host port) and remote desktop,
// when the VM has them, logged and reported to the client.
void report_web_graphics_url(VBOX_BASE& vm);
void report_remote_desktop_info(VBOX_BASE& vm);

// Each trickle trigger file found under "shared" is sent as a trickle-up
// message named after the file, then deleted; a file of more than 64 KiB is
// deleted unsent. While the client has not taken the last trickle-up
// message, new ones wait.
void check_trickle_triggers(VBOX_BASE& vm);

// Each intermediate upload file found under "shared" is requested once and
// marked done when the client reports it uploaded (or the request failed).
void check_intermediate_uploads(VBOX_BASE& vm);

// An ending's last look at what the guest left: each trickle trigger file
// is sent (after the client took the one before, waiting for it up to
// `max_wait` seconds in all), each new intermediate upload requested, and
// the task waits, within the same time, until the client was told of them.
void hand_over_last_words(VBOX_BASE& vm, double max_wait);

// Sends the periodic "cpu_time" trickle-up once `elapsed_time` is a whole
// `period` past the last one (later, when the last message is not taken).
void check_trickle_period(double& elapsed_time, double& period);

// The loopback addresses reported for a host port.
std::string web_graphics_url(int port);
std::string remote_desktop_address(int port);

#endif

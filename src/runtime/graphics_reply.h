// The guest's web graphics URL and remote-desktop address, handed to the
// client on the graphics channel by the timer thread.
#ifndef HC_RUNTIME_GRAPHICS_REPLY_H
#define HC_RUNTIME_GRAPHICS_REPLY_H

// Keep the text (cut to 255 characters) for sending; nothing when
// standalone.
void kavri_web_graphics_url(const char* url);
void kavri_remote_desktop_addr(const char* addr);

// Timer thread: sends what is marked while the channel is empty, the URL
// before the address; a text whose turn finds the channel full waits.
void send_graphics_reply();

// Forgets both texts (for tests).
void clear_graphics_reply();

#endif

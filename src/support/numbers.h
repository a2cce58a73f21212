// Number conversions for values that come from outside (the command line,
// the guest's files, the client's files, the job description): like atoi
// and a cast to int, but out-of-range values are pinned to int's ends
// instead of being undefined. The one place the program clamps to an int.
#ifndef HC_SUPPORT_NUMBERS_H
#define HC_SUPPORT_NUMBERS_H

// Leading decimal integer of `text` (after white space); 0 when there is
// none or `text` is null.
int text_to_int(const char* text);

// `value` truncated toward zero; NaN gives 0.
int double_to_int(double value);

#endif

// The task's command-line options: "--trickle", "--nthreads",
// "--memory_size_mb", "--vmimage" and "--register_only".
#ifndef HC_DRIVER_OPTIONS_H
#define HC_DRIVER_OPTIONS_H

// Settings taken from the command line; every one is 0 / false when not given.
struct COMMAND_LINE_SETTINGS {
    double trickle = 0;          // trickle-up period in seconds, > 0; 0 = none
    double nthreads = 0;         // virtual CPUs asked for; 0 = not given
    double memory_size_mb = 0;   // VM memory; 0 = keep the job's value
    int vmimage = 0;             // disk image index; 0 = the plain name
    bool register_only = false;  // create or register the VM, do not start it
};

// Reads the options of argv[1..argc-1] into `settings`. Each argument is
// tested against every option in the order above; a value option takes the
// next argument (atof/atoi, so text that is no number reads as 0), and that
// value is then what the later tests of the same step look at. Unknown
// arguments are skipped, each distinct one logged once. A value option that is the last argument has no
// value: the setting is left alone and a warning is logged. A trickle-up
// period that is not a positive finite number becomes 0 (off). Logs the
// trickle-up feature line when `trickle` ends up above 0.
void parse_options(int argc, char** argv, COMMAND_LINE_SETTINGS& settings);

#endif

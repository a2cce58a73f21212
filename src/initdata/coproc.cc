/*
 * Reads and writes the XML description of a host's coprocessors, and compares such descriptions
 * field by field. Each record type pairs parse, entered once its opening tag has been read, with
 * write, which emits tags that parse understands; clear supplies the values a missing tag leaves
 * in place. COPROCS is the top level: it keeps a list of plain COPROC entries, with the CPU in
 * slot 0, beside one detailed record for each GPU make. Parsing copies the common part of a
 * detailed record into the list, and writing joins the two again. A new field therefore has to be
 * added to clear, parse, write and operator== together.
 */
#include "initdata/coproc.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "support/error_numbers.h"
#include "support/time_util.h"
#include "support/xml_write.h"

namespace {

// These strings are keys as well as labels: the clear method of each GPU record stores one in
// type, and COPROCS::write compares an entry's type with them to choose the record form. The
// comparison is case-sensitive.
const char* const kTypeNvidia = "NVIDIA";
const char* const kTypeAti = "ATI";
const char* const kTypeIntel = "intel_gpu";

// snprintf cuts text that is too long and still ends it with a zero byte, so dst holds a valid
// string as long as size is at least 1.
void copy_str(char* dst, size_t size, const char* src) {
    snprintf(dst, size, "%s", src);
}

// Up to `max` integers separated by white space; stops at the first word
// that is not a number. Returns how many were stored.
int parse_int_list(const std::string& text, int* out, int max) {
    const char* p = text.c_str();
    int n = 0;
    while (n < max) {
        char* end;
        // strtol sets errno on overflow but does not reset it on success, so an older error would
        // otherwise look like a failure of this number.
        errno = 0;
        long v = strtol(p, &end, 10);
        // No digits were consumed, which covers both the end of the text and a word that is not a
        // number. For "4 5 x 6" the loop stores 4 and 5, stops at x and returns 2; the 6 is not
        // reached.
        if (end == p) break;
        // A long can be wider than an int, so the int range is checked separately from errno. An
        // out-of-range number ends the list, and the numbers before it stay stored.
        if (errno || v < INT_MIN || v > INT_MAX) break;
        out[n++] = static_cast<int>(v);
        p = end;
    }
    return n;
}

// Numbers are joined with single spaces, the form parse_int_list splits again: 3, 1, 2 under the
// name device_nums gives <device_nums>3 1 2</device_nums>. An n of 0 produces an empty element.
void write_int_list_element(MIOFILE& out, const char* name, const int* v, int n) {
    std::string text;
    for (int i = 0; i < n; i++) {
        if (i) text += ' ';
        text += std::to_string(v[i]);
    }
    out.printf("<%s>%s</%s>\n", name, text.c_str(), name);
}

// True means that the tag was this element, not that the list was complete. The number of values
// read is dropped, and positions beyond it keep what they held, so a caller has to fill the array
// with defaults first. Reading "3 1" into the cleared device_nums 0, 1, 2, 3 gives 3, 1, 2, 3.
bool parse_int_list_element(XML_PARSER& xp, const char* name, int* out, int max) {
    std::string text;
    if (!xp.parse_string(name, text)) return false;
    parse_int_list(text, out, max);
    return true;
}

// "a.b.c" as a * 10000000 + b * 10000 + c; 0 when it is not of that form or
// does not fit an int.
int cal_version_number(const char* text) {
    // Wider than int so that the products below cannot overflow: each part is first limited to
    // INT_MAX, and INT_MAX times 10000000 is about 2.1e16, which fits a long long.
    long long part[3];
    const char* p = text;
    for (int i = 0; i < 3; i++) {
        char* end;
        errno = 0;
        part[i] = strtoll(p, &end, 10);
        if (end == p || errno) return 0;
        p = end;
        // A dot has to follow the first two numbers. "1.4" fails here on its second round, because
        // the text ends where the second dot is expected, and the result is 0.
        if (i < 2) {
            if (*p != '.') return 0;
            p++;
        }
    }
    if (part[0] < 0 || part[0] > INT_MAX || part[1] < 0 || part[1] > INT_MAX || part[2] < 0 ||
        part[2] > INT_MAX) {
        return 0;
    }
    // "1.4.1734" becomes 10000000 + 40000 + 1734 = 10041734. A first part of 215 already gives
    // 2150000000, more than a 32-bit INT_MAX of 2147483647, and so returns 0.
    long long v = part[0] * 10000000LL + part[1] * 10000LL + part[2];
    return v > INT_MAX ? 0 : static_cast<int>(v);
}

}  // namespace

// ---- OPENCL_DEVICE_PROP ----

void OPENCL_DEVICE_PROP::clear() {
    name[0] = 0;
    vendor[0] = 0;
    vendor_id = 0;
    available = false;
    half_fp_config = 0;
    single_fp_config = 0;
    double_fp_config = 0;
    endian_little = false;
    execution_capabilities = 0;
    extensions[0] = 0;
    global_mem_size = 0;
    local_mem_size = 0;
    max_clock_frequency = 0;
    max_compute_units = 0;
    nv_compute_capability_major = 0;
    nv_compute_capability_minor = 0;
    amd_simd_per_compute_unit = 0;
    amd_simd_width = 0;
    amd_simd_instruction_width = 0;
    opencl_platform_version[0] = 0;
    opencl_device_version[0] = 0;
    opencl_driver_version[0] = 0;
    device_num = 0;
    peak_flops = 0;
    opencl_available_ram = 0;
    opencl_device_index = 0;
    warn_bad_cuda = false;
}

// The element name is a parameter because the same record appears as <coproc_opencl> in a
// coprocessor and as <opencl_cpu_info> in a CPU description. Fields are not cleared here: the
// callers in COPROC and OPENCL_CPU_PROP do that before they start reading. Tags may come in any
// order, and a repeated tag overwrites the earlier value.
int OPENCL_DEVICE_PROP::parse(XML_PARSER& xp, const char* element) {
    std::string end_tag = std::string("/") + element;
    while (!xp.read_tag()) {
        if (!xp.last_was_tag) continue;
        // Checked before the fields because this is the one successful way out. The nested record
        // is consumed up to and including its end tag, so its name and peak_flops do not reach the
        // fields of the same name in the enclosing record.
        if (xp.tag_is(end_tag.c_str())) return 0;
        if (parse_str_cut(xp, "name", name, sizeof(name))) continue;
        if (parse_str_cut(xp, "vendor", vendor, sizeof(vendor))) continue;
        if (xp.parse_ulonglong("vendor_id", vendor_id)) continue;
        if (xp.parse_bool("available", available)) continue;
        if (xp.parse_ulonglong("half_fp_config", half_fp_config)) continue;
        if (xp.parse_ulonglong("single_fp_config", single_fp_config)) continue;
        if (xp.parse_ulonglong("double_fp_config", double_fp_config)) continue;
        if (xp.parse_bool("endian_little", endian_little)) continue;
        if (xp.parse_ulonglong("execution_capabilities", execution_capabilities)) continue;
        if (parse_str_cut(xp, "extensions", extensions, sizeof(extensions))) continue;
        if (xp.parse_ulonglong("global_mem_size", global_mem_size)) continue;
        if (xp.parse_ulonglong("local_mem_size", local_mem_size)) continue;
        if (xp.parse_int("max_clock_frequency", max_clock_frequency)) continue;
        if (xp.parse_int("max_compute_units", max_compute_units)) continue;
        if (xp.parse_int("nv_compute_capability_major", nv_compute_capability_major)) continue;
        if (xp.parse_int("nv_compute_capability_minor", nv_compute_capability_minor)) continue;
        if (xp.parse_int("amd_simd_per_compute_unit", amd_simd_per_compute_unit)) continue;
        if (xp.parse_int("amd_simd_width", amd_simd_width)) continue;
        if (xp.parse_int("amd_simd_instruction_width", amd_simd_instruction_width)) continue;
        if (parse_str_cut(xp, "opencl_platform_version", opencl_platform_version,
                          sizeof(opencl_platform_version))) {
            continue;
        }
        if (parse_str_cut(xp, "opencl_device_version", opencl_device_version,
                          sizeof(opencl_device_version))) {
            continue;
        }
        if (parse_str_cut(xp, "opencl_driver_version", opencl_driver_version,
                          sizeof(opencl_driver_version))) {
            continue;
        }
        if (xp.parse_int("device_num", device_num)) continue;
        if (xp.parse_double("peak_flops", peak_flops)) continue;
        if (xp.parse_double("opencl_available_ram", opencl_available_ram)) continue;
        if (xp.parse_int("opencl_device_index", opencl_device_index)) continue;
        if (xp.parse_bool("warn_bad_cuda", warn_bad_cuda)) continue;
    }
    // The input ended before the end tag. Fields read so far keep their new values, so the caller
    // has to discard the record or clear it.
    return ERR_XML_PARSE;
}

// The caller must pass the same element name that parse will be given. Fields at their default
// value are written too; leaving out a whole default record is decided by the COPROC methods, not
// here.
void OPENCL_DEVICE_PROP::write(MIOFILE& out, const char* element) const {
    out.printf("<%s>\n", element);
    write_str_element(out, "name", name);
    write_str_element(out, "vendor", vendor);
    write_ull_element(out, "vendor_id", vendor_id);
    write_bool_element(out, "available", available);
    write_ull_element(out, "half_fp_config", half_fp_config);
    write_ull_element(out, "single_fp_config", single_fp_config);
    write_ull_element(out, "double_fp_config", double_fp_config);
    write_bool_element(out, "endian_little", endian_little);
    write_ull_element(out, "execution_capabilities", execution_capabilities);
    write_str_element(out, "extensions", extensions);
    write_ull_element(out, "global_mem_size", global_mem_size);
    write_ull_element(out, "local_mem_size", local_mem_size);
    write_int_element(out, "max_clock_frequency", max_clock_frequency);
    write_int_element(out, "max_compute_units", max_compute_units);
    write_int_element(out, "nv_compute_capability_major", nv_compute_capability_major);
    write_int_element(out, "nv_compute_capability_minor", nv_compute_capability_minor);
    write_int_element(out, "amd_simd_per_compute_unit", amd_simd_per_compute_unit);
    write_int_element(out, "amd_simd_width", amd_simd_width);
    write_int_element(out, "amd_simd_instruction_width", amd_simd_instruction_width);
    write_str_element(out, "opencl_platform_version", opencl_platform_version);
    write_str_element(out, "opencl_device_version", opencl_device_version);
    write_str_element(out, "opencl_driver_version", opencl_driver_version);
    write_int_element(out, "device_num", device_num);
    write_double_element(out, "peak_flops", peak_flops);
    write_double_element(out, "opencl_available_ram", opencl_available_ram);
    write_int_element(out, "opencl_device_index", opencl_device_index);
    write_bool_element(out, "warn_bad_cuda", warn_bad_cuda);
    out.printf("</%s>\n", element);
}

// Besides comparing records, this decides whether the COPROC methods write the OpenCL part at all,
// by comparing it with a default-constructed one. A field missing from this list could be lost on
// writing when it is the only one that was set. Doubles are compared exactly, without a tolerance.
bool operator==(const OPENCL_DEVICE_PROP& a, const OPENCL_DEVICE_PROP& b) {
    return !strcmp(a.name, b.name) && !strcmp(a.vendor, b.vendor) && a.vendor_id == b.vendor_id &&
           a.available == b.available && a.half_fp_config == b.half_fp_config &&
           a.single_fp_config == b.single_fp_config && a.double_fp_config == b.double_fp_config &&
           a.endian_little == b.endian_little &&
           a.execution_capabilities == b.execution_capabilities &&
           !strcmp(a.extensions, b.extensions) && a.global_mem_size == b.global_mem_size &&
           a.local_mem_size == b.local_mem_size && a.max_clock_frequency == b.max_clock_frequency &&
           a.max_compute_units == b.max_compute_units &&
           a.nv_compute_capability_major == b.nv_compute_capability_major &&
           a.nv_compute_capability_minor == b.nv_compute_capability_minor &&
           a.amd_simd_per_compute_unit == b.amd_simd_per_compute_unit &&
           a.amd_simd_width == b.amd_simd_width &&
           a.amd_simd_instruction_width == b.amd_simd_instruction_width &&
           !strcmp(a.opencl_platform_version, b.opencl_platform_version) &&
           !strcmp(a.opencl_device_version, b.opencl_device_version) &&
           !strcmp(a.opencl_driver_version, b.opencl_driver_version) &&
           a.device_num == b.device_num && a.peak_flops == b.peak_flops &&
           a.opencl_available_ram == b.opencl_available_ram &&
           a.opencl_device_index == b.opencl_device_index && a.warn_bad_cuda == b.warn_bad_cuda;
}

// ---- COPROC ----

void COPROC::clear() {
    type[0] = 0;
    count = 0;
    peak_flops = 0;
    req_secs = 0;
    req_instances = 0;
    estimated_delay = 0;
    have_opencl = false;
    available_ram = 0;
    // Each position starts out holding its own index. COPROC::write relies on this default to tell
    // which positions were changed, so the two have to stay in step.
    for (int i = 0; i < MAX_DEVICE_NUMS; i++) device_nums[i] = i;
    non_gpu = false;
    opencl_prop.clear();
}

// Reads the generic <coproc> form, which names its type in a tag instead of implying it by the
// element. The fields have_opencl, available_ram and estimated_delay are not part of this form and
// keep their cleared values.
int COPROC::parse(XML_PARSER& xp) {
    clear();
    while (!xp.read_tag()) {
        if (!xp.last_was_tag) continue;
        // A record without a type is refused even though its end tag was reached. The reader then
        // stands just behind the record, so COPROCS::parse can go on with the next one.
        if (xp.tag_is("/coproc")) return type[0] ? 0 : ERR_XML_PARSE;
        if (parse_str_cut(xp, "type", type, sizeof(type))) continue;
        if (xp.parse_int("count", count)) continue;
        if (xp.parse_double("req_secs", req_secs)) continue;
        if (xp.parse_double("req_instances", req_instances)) continue;
        if (xp.parse_double("peak_flops", peak_flops)) continue;
        if (parse_int_list_element(xp, "device_nums", device_nums, MAX_DEVICE_NUMS)) continue;
        if (xp.parse_bool("non_gpu", non_gpu)) continue;
        if (xp.tag_is("coproc_opencl")) {
            int retval = opencl_prop.parse(xp, "coproc_opencl");
            // The nested parse fails only when the input ends inside it, so there is nothing left
            // to read for this record either.
            if (retval) return retval;
            continue;
        }
    }
    return ERR_XML_PARSE;
}

void COPROC::write(MIOFILE& out) const {
    out.printf("<coproc>\n");
    write_str_element(out, "type", type);
    write_int_element(out, "count", count);
    write_double_element(out, "peak_flops", peak_flops);
    write_double_element(out, "req_secs", req_secs);
    write_double_element(out, "req_instances", req_instances);
    // Only as many device numbers as differ from the default 0, 1, 2, ...
    // or as the device count asks for.
    int n = std::min(std::max(count, 0), static_cast<int>(MAX_DEVICE_NUMS));
    // The highest changed position decides the length. With a count of 1 and device_nums[3] set to
    // 5 while the rest are at their defaults, n goes from 1 to 4 and the list is written as "0 1 2
    // 5". The unchanged numbers in between are needed because a value's position is its index.
    for (int i = 0; i < MAX_DEVICE_NUMS; i++) {
        if (device_nums[i] != i) n = std::max(n, i + 1);
    }
    // With n at 0 the element is left out, and the clear at the start of parse brings back 0, 1, 2
    // and so on. A negative count was raised to 0 above.
    if (n) write_int_list_element(out, "device_nums", device_nums, n);
    write_bool_element(out, "non_gpu", non_gpu);
    if (!(opencl_prop == OPENCL_DEVICE_PROP())) opencl_prop.write(out, "coproc_opencl");
    out.printf("</coproc>\n");
}

// Tries the current tag against the fields that the GPU records share. True means that the tag was
// used up and the caller should read the next one; err is then nonzero if the nested OpenCL record
// failed. Callers must look at err before continuing, since a failed record also returns true.
bool COPROC::parse_gpu_common(XML_PARSER& xp, int& err) {
    // Reset on each call, because callers declare err without a value and reuse it for each tag.
    err = 0;
    if (xp.parse_int("count", count)) return true;
    if (xp.parse_double("peak_flops", peak_flops)) return true;
    if (xp.parse_bool("have_opencl", have_opencl)) return true;
    if (xp.parse_double("available_ram", available_ram)) return true;
    if (xp.parse_double("req_secs", req_secs)) return true;
    if (xp.parse_double("req_instances", req_instances)) return true;
    if (xp.parse_double("estimated_delay", estimated_delay)) return true;
    if (xp.tag_is("coproc_opencl")) {
        err = opencl_prop.parse(xp, "coproc_opencl");
        return true;
    }
    return false;
}

// Counterpart of parse_gpu_common, called right after the opening tag of a GPU record. It leaves
// out type, which the element name implies, and also device_nums and non_gpu, which belong to the
// generic <coproc> form.
void COPROC::write_gpu_common(MIOFILE& out) const {
    write_int_element(out, "count", count);
    write_double_element(out, "peak_flops", peak_flops);
    write_bool_element(out, "have_opencl", have_opencl);
    write_double_element(out, "available_ram", available_ram);
    write_double_element(out, "req_secs", req_secs);
    write_double_element(out, "req_instances", req_instances);
    write_double_element(out, "estimated_delay", estimated_delay);
    if (!(opencl_prop == OPENCL_DEVICE_PROP())) opencl_prop.write(out, "coproc_opencl");
}

bool operator==(const COPROC& a, const COPROC& b) {
    if (strcmp(a.type, b.type) || a.count != b.count || a.peak_flops != b.peak_flops ||
        a.req_secs != b.req_secs || a.req_instances != b.req_instances ||
        a.estimated_delay != b.estimated_delay || a.have_opencl != b.have_opencl ||
        a.available_ram != b.available_ram || a.non_gpu != b.non_gpu ||
        !(a.opencl_prop == b.opencl_prop)) {
        return false;
    }
    // The whole array is compared, including positions beyond count, so two entries with the same
    // count differ if an unused position was changed.
    for (int i = 0; i < COPROC::MAX_DEVICE_NUMS; i++) {
        if (a.device_nums[i] != b.device_nums[i]) return false;
    }
    return true;
}

// ---- PCI_INFO ----

void PCI_INFO::clear() {
    bus_id = 0;
    device_id = 0;
    domain_id = 0;
}

// Does not clear first; COPROC_NVIDIA::clear has reset this record before its parse gets here. A
// missing tag therefore leaves 0.
int PCI_INFO::parse(XML_PARSER& xp) {
    while (!xp.read_tag()) {
        if (!xp.last_was_tag) continue;
        if (xp.tag_is("/pci_info")) return 0;
        if (xp.parse_int("bus_id", bus_id)) continue;
        if (xp.parse_int("device_id", device_id)) continue;
        if (xp.parse_int("domain_id", domain_id)) continue;
    }
    return ERR_XML_PARSE;
}

void PCI_INFO::write(MIOFILE& out) const {
    out.printf("<pci_info>\n");
    write_int_element(out, "bus_id", bus_id);
    write_int_element(out, "device_id", device_id);
    write_int_element(out, "domain_id", domain_id);
    out.printf("</pci_info>\n");
}

bool operator==(const PCI_INFO& a, const PCI_INFO& b) {
    return a.bus_id == b.bus_id && a.device_id == b.device_id && a.domain_id == b.domain_id;
}

// ---- COPROC_NVIDIA ----

void COPROC_NVIDIA::clear() {
    // Has to run before type is set, because the base version empties it.
    COPROC::clear();
    copy_str(type, sizeof(type), kTypeNvidia);
    have_cuda = false;
    cudaVersion = 0;
    drvVersion = 0;
    name[0] = 0;
    totalGlobalMem = 0;
    sharedMemPerBlock = 0;
    regsPerBlock = 0;
    warpSize = 0;
    memPitch = 0;
    maxThreadsPerBlock = 0;
    for (int i = 0; i < 3; i++) {
        maxThreadsDim[i] = 0;
        maxGridSize[i] = 0;
    }
    clockRate = 0;
    totalConstMem = 0;
    major = 0;
    minor = 0;
    textureAlignment = 0;
    deviceOverlap = 0;
    multiProcessorCount = 0;
    pci_info.clear();
}

// The common fields are tried first, then those of this record. A tag that matches nothing is
// passed over by reading the next one, so unknown elements do not make the record fail. The type
// is set by clear and is not read from the input.
int COPROC_NVIDIA::parse(XML_PARSER& xp) {
    clear();
    int err;
    while (!xp.read_tag()) {
        if (!xp.last_was_tag) continue;
        if (xp.tag_is("/coproc_cuda")) {
            // The estimate waits for the end tag because tags can come in any order, and it needs
            // major, multiProcessorCount and clockRate in their final state. A nonzero value from
            // the input is kept; a missing one and a stored 0 are both replaced.
            if (peak_flops == 0) peak_flops = estimated_peak_flops();
            return 0;
        }
        if (parse_gpu_common(xp, err)) {
            if (err) return err;
            continue;
        }
        if (xp.parse_bool("have_cuda", have_cuda)) continue;
        if (xp.parse_int("cudaVersion", cudaVersion)) continue;
        if (xp.parse_int("drvVersion", drvVersion)) continue;
        if (parse_str_cut(xp, "name", name, sizeof(name))) continue;
        if (xp.parse_double("totalGlobalMem", totalGlobalMem)) continue;
        if (xp.parse_double("sharedMemPerBlock", sharedMemPerBlock)) continue;
        if (xp.parse_int("regsPerBlock", regsPerBlock)) continue;
        if (xp.parse_int("warpSize", warpSize)) continue;
        if (xp.parse_double("memPitch", memPitch)) continue;
        if (xp.parse_int("maxThreadsPerBlock", maxThreadsPerBlock)) continue;
        if (parse_int_list_element(xp, "maxThreadsDim", maxThreadsDim, 3)) continue;
        if (parse_int_list_element(xp, "maxGridSize", maxGridSize, 3)) continue;
        if (xp.parse_int("clockRate", clockRate)) continue;
        if (xp.parse_double("totalConstMem", totalConstMem)) continue;
        if (xp.parse_int("major", major)) continue;
        if (xp.parse_int("minor", minor)) continue;
        if (xp.parse_double("textureAlignment", textureAlignment)) continue;
        if (xp.parse_int("deviceOverlap", deviceOverlap)) continue;
        if (xp.parse_int("multiProcessorCount", multiProcessorCount)) continue;
        // The nested record has to be handed its own loop here, which reads up to </pci_info>.
        if (xp.tag_is("pci_info")) {
            int retval = pci_info.parse(xp);
            if (retval) return retval;
            continue;
        }
    }
    return ERR_XML_PARSE;
}

// Two operations (a fused multiply-add) per core and clock; the cores per
// multiprocessor grew with the compute capability.
double COPROC_NVIDIA::estimated_peak_flops() const {
    // A major of 0, the cleared value, counts as the oldest group with 8 cores, and 4 or more uses
    // 128. The factor 1e3 below treats clockRate as kilohertz: major 3 with 8 multiprocessors at
    // 1000000 gives 2 * 192 * 8 * 1000000 * 1000 = 3.072e12.
    double cores_per_mp = major <= 1 ? 8 : major == 2 ? 32 : major == 3 ? 192 : 128;
    // Starting with a double keeps the whole product in floating point, so large clock rates do
    // not overflow an int. No multiprocessors or no clock rate gives 0, and peak_flops then stays
    // 0.
    return 2.0 * cores_per_mp * multiProcessorCount * clockRate * 1e3;
}

void COPROC_NVIDIA::write(MIOFILE& out) const {
    out.printf("<coproc_cuda>\n");
    write_gpu_common(out);
    write_bool_element(out, "have_cuda", have_cuda);
    write_int_element(out, "cudaVersion", cudaVersion);
    write_int_element(out, "drvVersion", drvVersion);
    write_str_element(out, "name", name);
    write_double_element(out, "totalGlobalMem", totalGlobalMem);
    write_double_element(out, "sharedMemPerBlock", sharedMemPerBlock);
    write_int_element(out, "regsPerBlock", regsPerBlock);
    write_int_element(out, "warpSize", warpSize);
    write_double_element(out, "memPitch", memPitch);
    write_int_element(out, "maxThreadsPerBlock", maxThreadsPerBlock);
    // Both arrays are written with their full three values, so zeros are kept and reading fills
    // each position again.
    write_int_list_element(out, "maxThreadsDim", maxThreadsDim, 3);
    write_int_list_element(out, "maxGridSize", maxGridSize, 3);
    write_int_element(out, "clockRate", clockRate);
    write_double_element(out, "totalConstMem", totalConstMem);
    write_int_element(out, "major", major);
    write_int_element(out, "minor", minor);
    write_double_element(out, "textureAlignment", textureAlignment);
    write_int_element(out, "deviceOverlap", deviceOverlap);
    write_int_element(out, "multiProcessorCount", multiProcessorCount);
    pci_info.write(out);
    out.printf("</coproc_cuda>\n");
}

bool operator==(const COPROC_NVIDIA& a, const COPROC_NVIDIA& b) {
    for (int i = 0; i < 3; i++) {
        if (a.maxThreadsDim[i] != b.maxThreadsDim[i] || a.maxGridSize[i] != b.maxGridSize[i]) {
            return false;
        }
    }
    // The casts select the operator for COPROC. Without them the call would resolve to this same
    // function and recurse without end.
    return static_cast<const COPROC&>(a) == static_cast<const COPROC&>(b) &&
           a.have_cuda == b.have_cuda && a.cudaVersion == b.cudaVersion &&
           a.drvVersion == b.drvVersion && !strcmp(a.name, b.name) &&
           a.totalGlobalMem == b.totalGlobalMem && a.sharedMemPerBlock == b.sharedMemPerBlock &&
           a.regsPerBlock == b.regsPerBlock && a.warpSize == b.warpSize &&
           a.memPitch == b.memPitch && a.maxThreadsPerBlock == b.maxThreadsPerBlock &&
           a.clockRate == b.clockRate && a.totalConstMem == b.totalConstMem && a.major == b.major &&
           a.minor == b.minor && a.textureAlignment == b.textureAlignment &&
           a.deviceOverlap == b.deviceOverlap && a.multiProcessorCount == b.multiProcessorCount &&
           a.pci_info == b.pci_info;
}

// ---- COPROC_ATI ----

void COPROC_ATI::clear() {
    COPROC::clear();
    copy_str(type, sizeof(type), kTypeAti);
    have_cal = false;
    name[0] = 0;
    CALVersion[0] = 0;
    version_num = 0;
    amdrt_detected = false;
    atirt_detected = false;
    target = 0;
    localRAM = 0;
    uncachedRemoteRAM = 0;
    cachedRemoteRAM = 0;
    engineClock = 0;
    memoryClock = 0;
    wavefrontSize = 0;
    numberOfSIMD = 0;
    doublePrecision = 0;
    pitch_alignment = 0;
    surface_alignment = 0;
    maxResource1DWidth = 0;
    maxResource2DWidth = 0;
    maxResource2DHeight = 0;
}

// Works like COPROC_NVIDIA::parse, with one more derived field: version_num is not read from a tag
// but computed from CALVersion.
int COPROC_ATI::parse(XML_PARSER& xp) {
    clear();
    int err;
    while (!xp.read_tag()) {
        if (!xp.last_was_tag) continue;
        if (xp.tag_is("/coproc_ati")) {
            // Done at the end tag, when CALVersion can no longer change. If it was missing or is
            // not three numbers with dots, version_num becomes 0.
            version_num = cal_version_number(CALVersion);
            if (peak_flops == 0) peak_flops = estimated_peak_flops();
            return 0;
        }
        if (parse_gpu_common(xp, err)) {
            if (err) return err;
            continue;
        }
        if (xp.parse_bool("have_cal", have_cal)) continue;
        if (parse_str_cut(xp, "name", name, sizeof(name))) continue;
        if (parse_str_cut(xp, "CALVersion", CALVersion, sizeof(CALVersion))) continue;
        if (xp.parse_bool("amdrt_detected", amdrt_detected)) continue;
        if (xp.parse_bool("atirt_detected", atirt_detected)) continue;
        if (xp.parse_int("target", target)) continue;
        if (xp.parse_int("localRAM", localRAM)) continue;
        if (xp.parse_int("uncachedRemoteRAM", uncachedRemoteRAM)) continue;
        if (xp.parse_int("cachedRemoteRAM", cachedRemoteRAM)) continue;
        if (xp.parse_int("engineClock", engineClock)) continue;
        if (xp.parse_int("memoryClock", memoryClock)) continue;
        if (xp.parse_int("wavefrontSize", wavefrontSize)) continue;
        if (xp.parse_int("numberOfSIMD", numberOfSIMD)) continue;
        if (xp.parse_int("doublePrecision", doublePrecision)) continue;
        if (xp.parse_int("pitch_alignment", pitch_alignment)) continue;
        if (xp.parse_int("surface_alignment", surface_alignment)) continue;
        if (xp.parse_int("maxResource1DWidth", maxResource1DWidth)) continue;
        if (xp.parse_int("maxResource2DWidth", maxResource2DWidth)) continue;
        if (xp.parse_int("maxResource2DHeight", maxResource2DHeight)) continue;
    }
    return ERR_XML_PARSE;
}

// Every lane of every SIMD engine does one multiply-add per clock.
double COPROC_ATI::estimated_peak_flops() const {
    // The factor 1e6 treats engineClock as megahertz. With 20 SIMD engines, a wavefront size of 64
    // and a clock of 850 the result is 2 * 20 * 64 * 850 * 1000000 = 2.176e12. A 0 in one of the
    // three inputs makes the estimate 0.
    return 2.0 * numberOfSIMD * wavefrontSize * engineClock * 1e6;
}

// version_num is not written because parse derives it again from CALVersion.
void COPROC_ATI::write(MIOFILE& out) const {
    out.printf("<coproc_ati>\n");
    write_gpu_common(out);
    write_bool_element(out, "have_cal", have_cal);
    write_str_element(out, "name", name);
    write_str_element(out, "CALVersion", CALVersion);
    write_bool_element(out, "amdrt_detected", amdrt_detected);
    write_bool_element(out, "atirt_detected", atirt_detected);
    write_int_element(out, "target", target);
    write_int_element(out, "localRAM", localRAM);
    write_int_element(out, "uncachedRemoteRAM", uncachedRemoteRAM);
    write_int_element(out, "cachedRemoteRAM", cachedRemoteRAM);
    write_int_element(out, "engineClock", engineClock);
    write_int_element(out, "memoryClock", memoryClock);
    write_int_element(out, "wavefrontSize", wavefrontSize);
    write_int_element(out, "numberOfSIMD", numberOfSIMD);
    write_int_element(out, "doublePrecision", doublePrecision);
    write_int_element(out, "pitch_alignment", pitch_alignment);
    write_int_element(out, "surface_alignment", surface_alignment);
    write_int_element(out, "maxResource1DWidth", maxResource1DWidth);
    write_int_element(out, "maxResource2DWidth", maxResource2DWidth);
    write_int_element(out, "maxResource2DHeight", maxResource2DHeight);
    out.printf("</coproc_ati>\n");
}

// version_num takes part although it is not written. A record whose CALVersion was changed without
// updating version_num will differ from its own copy read back from XML.
bool operator==(const COPROC_ATI& a, const COPROC_ATI& b) {
    return static_cast<const COPROC&>(a) == static_cast<const COPROC&>(b) &&
           a.have_cal == b.have_cal && !strcmp(a.name, b.name) &&
           !strcmp(a.CALVersion, b.CALVersion) && a.version_num == b.version_num &&
           a.amdrt_detected == b.amdrt_detected && a.atirt_detected == b.atirt_detected &&
           a.target == b.target && a.localRAM == b.localRAM &&
           a.uncachedRemoteRAM == b.uncachedRemoteRAM && a.cachedRemoteRAM == b.cachedRemoteRAM &&
           a.engineClock == b.engineClock && a.memoryClock == b.memoryClock &&
           a.wavefrontSize == b.wavefrontSize && a.numberOfSIMD == b.numberOfSIMD &&
           a.doublePrecision == b.doublePrecision && a.pitch_alignment == b.pitch_alignment &&
           a.surface_alignment == b.surface_alignment &&
           a.maxResource1DWidth == b.maxResource1DWidth &&
           a.maxResource2DWidth == b.maxResource2DWidth &&
           a.maxResource2DHeight == b.maxResource2DHeight;
}

// ---- COPROC_INTEL ----

void COPROC_INTEL::clear() {
    COPROC::clear();
    copy_str(type, sizeof(type), kTypeIntel);
    name[0] = 0;
    version[0] = 0;
}

// There is no estimate at the end tag, unlike in the other two GPU records: a missing peak_flops
// stays 0.
int COPROC_INTEL::parse(XML_PARSER& xp) {
    clear();
    int err;
    while (!xp.read_tag()) {
        if (!xp.last_was_tag) continue;
        if (xp.tag_is("/coproc_intel_gpu")) return 0;
        if (parse_gpu_common(xp, err)) {
            if (err) return err;
            continue;
        }
        if (parse_str_cut(xp, "name", name, sizeof(name))) continue;
        if (parse_str_cut(xp, "version", version, sizeof(version))) continue;
    }
    return ERR_XML_PARSE;
}

void COPROC_INTEL::write(MIOFILE& out) const {
    out.printf("<coproc_intel_gpu>\n");
    write_gpu_common(out);
    write_str_element(out, "name", name);
    write_str_element(out, "version", version);
    out.printf("</coproc_intel_gpu>\n");
}

// As with the other GPU records, the casts keep the base comparison from calling this function
// again.
bool operator==(const COPROC_INTEL& a, const COPROC_INTEL& b) {
    return static_cast<const COPROC&>(a) == static_cast<const COPROC&>(b) &&
           !strcmp(a.name, b.name) && !strcmp(a.version, b.version);
}

// ---- OPENCL_CPU_PROP ----

void OPENCL_CPU_PROP::clear() {
    platform_vendor[0] = 0;
    opencl_prop.clear();
}

// Clears the nested OpenCL record as well, which OPENCL_DEVICE_PROP::parse counts on.
int OPENCL_CPU_PROP::parse(XML_PARSER& xp) {
    clear();
    while (!xp.read_tag()) {
        if (!xp.last_was_tag) continue;
        if (xp.tag_is("/opencl_cpu_prop")) return 0;
        if (parse_str_cut(xp, "platform_vendor", platform_vendor, sizeof(platform_vendor))) {
            continue;
        }
        if (xp.tag_is("opencl_cpu_info")) {
            int retval = opencl_prop.parse(xp, "opencl_cpu_info");
            if (retval) return retval;
            continue;
        }
    }
    return ERR_XML_PARSE;
}

void OPENCL_CPU_PROP::write(MIOFILE& out) const {
    out.printf("<opencl_cpu_prop>\n");
    write_str_element(out, "platform_vendor", platform_vendor);
    // Written even when it holds nothing but defaults, whereas the COPROC methods leave out a
    // default OpenCL record.
    opencl_prop.write(out, "opencl_cpu_info");
    out.printf("</opencl_cpu_prop>\n");
}

bool operator==(const OPENCL_CPU_PROP& a, const OPENCL_CPU_PROP& b) {
    return !strcmp(a.platform_vendor, b.platform_vendor) && a.opencl_prop == b.opencl_prop;
}

// ---- COPROCS ----

void COPROCS::clear() {
    for (int i = 0; i < MAX_RSC; i++) coprocs[i].clear();
    // Slot 0 stands for the CPU, so n_rsc starts at 1 and coprocessors are added from slot 1 on.
    // This has to come after the loop, which empties the type of each slot.
    copy_str(coprocs[0].type, sizeof(coprocs[0].type), "CPU");
    coprocs[0].count = 1;
    n_rsc = 1;
    nvidia.clear();
    ati.clear();
    intel_gpu.clear();
}

namespace {

// Assigning to the list element keeps just the COPROC part of a GPU record; the details remain in
// the nvidia, ati or intel_gpu member. Slot 0 counts towards MAX_RSC, so there is room for MAX_RSC
// - 1 coprocessors. Further ones are reported and dropped, and parsing goes on.
void add_entry(COPROCS& list, const COPROC& c, const char* element) {
    if (list.n_rsc >= COPROCS::MAX_RSC) {
        fprintf(stderr, "%s: COPROCS::parse: more than %d coprocessors; dropping <%s>\n",
                time_to_string(dtime()), COPROCS::MAX_RSC, element);
        return;
    }
    list.coprocs[list.n_rsc++] = c;
}

}  // namespace

// The list follows the order of the records in the input. A record that fails does not end the
// loop by itself: it is left out, and the final result depends on whether </coprocs> is reached.
int COPROCS::parse(XML_PARSER& xp) {
    clear();
    while (!xp.read_tag()) {
        if (!xp.last_was_tag) continue;
        if (xp.tag_is("/coprocs")) return 0;
        if (xp.tag_is("coproc_cuda")) {
            if (nvidia.parse(xp)) {
                // A failed parse leaves fields half filled, so the record is reset and no entry is
                // added. When a second <coproc_cuda> appears, it gets its own list entry but
                // replaces the details held in nvidia; the ati and intel_gpu members behave the
                // same way.
                nvidia.clear();
            } else {
                add_entry(*this, nvidia, "coproc_cuda");
            }
            continue;
        }
        if (xp.tag_is("coproc_ati")) {
            if (ati.parse(xp)) {
                ati.clear();
            } else {
                add_entry(*this, ati, "coproc_ati");
            }
            continue;
        }
        if (xp.tag_is("coproc_intel_gpu")) {
            if (intel_gpu.parse(xp)) {
                intel_gpu.clear();
            } else {
                add_entry(*this, intel_gpu, "coproc_intel_gpu");
            }
            continue;
        }
        if (xp.tag_is("coproc")) {
            // A local object is enough, since a generic record has no details beyond what the list
            // entry stores. A missing type is reported and skipped here, and the records after it
            // are still read.
            COPROC c;
            int retval = c.parse(xp);
            if (retval) {
                fprintf(stderr, "failed to parse <coproc>: %d\n", retval);
            } else {
                add_entry(*this, c, "coproc");
            }
            continue;
        }
    }
    return ERR_XML_PARSE;
}

// Entries that came from a typed record are written back as that record
// (with the entry's own counts), so a list reads back in the same order.
void COPROCS::write(MIOFILE& out) const {
    out.printf("<coprocs>\n");
    // Starts at 1 because the CPU entry is not written; clear creates it again at the start of
    // parse.
    for (int i = 1; i < n_rsc; i++) {
        const COPROC& c = coprocs[i];
        if (!strcmp(c.type, kTypeNvidia)) {
            // The details come from a copy of nvidia, and the assignment below replaces its COPROC
            // part with the list entry. A count or request changed in the list is thus what gets
            // written, while name, clock rate and the like come from the typed record. Working on
            // a copy leaves nvidia untouched, as this const method requires.
            COPROC_NVIDIA t = nvidia;
            static_cast<COPROC&>(t) = c;
            t.write(out);
        } else if (!strcmp(c.type, kTypeAti)) {
            COPROC_ATI t = ati;
            static_cast<COPROC&>(t) = c;
            t.write(out);
        } else if (!strcmp(c.type, kTypeIntel)) {
            COPROC_INTEL t = intel_gpu;
            static_cast<COPROC&>(t) = c;
            t.write(out);
        } else {
            // Types other than the three GPU names use the generic form, which carries the type as
            // a tag of its own.
            c.write(out);
        }
    }
    out.printf("</coprocs>\n");
}

bool operator==(const COPROCS& a, const COPROCS& b) {
    if (a.n_rsc != b.n_rsc) return false;
    // The second condition keeps the loop inside the array should n_rsc be larger than MAX_RSC.
    // Order matters: the same entries in different slots make the lists unequal.
    for (int i = 0; i < a.n_rsc && i < COPROCS::MAX_RSC; i++) {
        if (!(a.coprocs[i] == b.coprocs[i])) return false;
    }
    // The typed records are compared as well, because the list entries hold just their common part
    // and would not show a difference in, say, a device name.
    return a.nvidia == b.nvidia && a.ati == b.ati && a.intel_gpu == b.intel_gpu;
}

/*
 * Checks both ways kavrierror can answer: a fixed message for a number with a row, and the number
 * itself for one without.
 */
#include "support/error_numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KavriError, KnownNumbersGiveTheirMessage) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Success"},
        {ERR_SELECT, "select() failed"},
        {ERR_FOPEN, "fopen() failed"},
        {ERR_XML_PARSE, "unexpected XML tag or syntax"},
        {ERR_NULL, "unexpected null pointer"},
        {ERR_BUFFER_OVERFLOW, "buffer overflow"},
        {ERR_SCANF, "scanf()/fscanf() failed"},
        {ERR_NOT_FOUND, "not found"},
        {ERR_INVALID_PARAM, "invalid parameter"},
        {ERR_TIMEOUT, "timeout"},
        {ERR_ALREADY_RUNNING, "already running"},
        {ERR_BAD_FILENAME, "file name is empty or has '..'"},
        {ERR_INVALID_STATE, "invalid state"},
        {HTTP_STATUS_NOT_FOUND, "HTTP file not found"},
        {HTTP_STATUS_GATEWAY_TIMEOUT, "HTTP gateway timeout"},
    };
    for (const auto& c : cases) EXPECT_STREQ(kavrierror(c.code), c.text) << c.code;
}

TEST(KavriError, NumbersWithoutARowGiveTheirNumber) {
    // Besides gaps inside the list, -99 and -244 lie just outside its two ends, and 403 and 505
    // are HTTP statuses with no row.
    for (int code : {-1, -99, -141, -142, -177, -221, -228, -233, -234, -244, 1, 403, 505}) {
        EXPECT_EQ(std::string(kavrierror(code)), "Error " + std::to_string(code));
    }
    // The buffer is reused, but a known message never lives in it.
    const char* known = kavrierror(ERR_MALLOC);
    // -5 has no row, so this writes the buffer; if known pointed there, it would now read "Error
    // -5".
    kavrierror(-5);
    EXPECT_STREQ(known, "malloc() failed");
}

}  // namespace

// Format texts of log reports, shared by the parser tests and the fuzz seeds.
#pragma once

#include <utility>

namespace oxqel::test {

// Format texts the parser takes, with the type entries it records.
inline const std::pair<const char*, const char*> kAcceptedFormats[] = {
    {"", ""},
    {"no conversions at all", ""},
    {"%d %s", "ds"},
    {"%%", ""},
    {"100%% of %d", "d"},
    {"%5%", ""},
    {"%*.*f", "**f"},
    {"%5d|%-08.3f|%+x|%#o|% i", "dfxoi"},
    {"%E %G %P %Q %c %d %e %f %g %o %p %q %s", "EGPQcdefgopqs"},
    {"%X %i %u %x", "Xiux"},
    {"%llu %llx %llX %lli", "LLLL"},
    {"%ld %lu %lx %lX %lf %lc", "duxXfc"},
    {"%12.4llu", "L"},
    {"%a", "a"},
    {"%\xC3\xA4"
     "d",
     "d"},  // bytes outside ASCII are skipped like flags
};

// Format texts the parser refuses: conversions it does not take, texts ending inside one.
inline const char* const kRefusedFormats[] = {
    "%",     "abc %",    "%5",   "%-",       "%.*",  "%*",   "%hd",  "%n",   "%I64d",
    "%lld",  "%lli%lld", "%llc", "%lls",     "%lla", "%llf", "%llp", "%llq", "%llE",
    "%C",    "%S",       "%L",   "%l",       "%ll",  "%h",   "%Z",   "%b",   "%y",
    "%d %n", "%hhd",     "%jd",  "tail %d%", "%zu",  "%td",  "%A",   "%F",
};

}  // namespace oxqel::test

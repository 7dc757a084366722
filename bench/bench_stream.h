// The reference BBS stream the benchmarks feed: 16 MiB from the shared
// generator (seed 1), kept in /tmp between runs or where ZR_BENCH_STREAM says.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

constexpr long BENCH_STREAM_SIZE = 16777216;

inline bool bench_stream_read(const std::string &path, std::string *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return long(out->size()) == BENCH_STREAM_SIZE;
}

// Reads the stream, making it first when it is missing or short; says why
// on standard error and returns false when it can do neither.
inline bool bench_stream_load(const char *who, std::string *out)
{
    const char *p = getenv("ZR_BENCH_STREAM");
    const std::string path = p && *p ? p : "/tmp/zr_bbs_seed1_16m.bin";
    if (bench_stream_read(path, out))
        return true;
    fprintf(stderr, "making the stream %s\n", path.c_str());
    const char *shared = getenv("ZR_SHARED");
    const std::string gen = std::string(shared && *shared ? shared : ZR_SOURCE_DIR "/../shared") +
                            "/bench/gen_bbs_stream.py";
    const std::string cmd = "python3 '" + gen + "' --seed 1 --size " + std::to_string(BENCH_STREAM_SIZE) +
                            " -o '" + path + "' --quiet";
    if (system(cmd.c_str()) == 0 && bench_stream_read(path, out))
        return true;
    fprintf(stderr, "%s: cannot read or make the 16 MiB stream %s\n", who, path.c_str());
    return false;
}

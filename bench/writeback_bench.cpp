// The door's write-back at exit: the caller's USERS record (one positioned
// write, committed) and PCBOARD.SYS (a new file committed and renamed over the
// old one, the directory committed), timed together on the real disk, in
// milliseconds per write-back. Target: well under 50 ms. WRITEBACK_DIR names
// the directory to write in (the current directory when unset), so the figure
// is that of the disk the BBS's files live on.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kit/console/local_screen.h"
#include "kit/files/memory.h"
#include "kit/run/door_run.h"
#include "kit/run/drop_file.h"
#include "kit/state/door_state.h"
#include "kit/state/pcb_config.h"
#include "kit/state/records.h"

namespace {

constexpr int USERS_RECORDS = 200;   // a board of 200 callers; the caller is number 150

struct BenchDir {
    std::string path;   // the scratch BBS directory, removed at the end
};

BenchDir make_dir() {
    const char* where = getenv("WRITEBACK_DIR");
    std::string pattern = std::string(where != nullptr ? where : ".") + "/writeback.XXXXXX";
    std::string buf = pattern;
    if (mkdtemp(buf.data()) == nullptr) return {};
    return {buf};
}

bool write_bytes(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

void WriteBack(benchmark::State& state) {
    setenv("KESCONSOLE", "headless", 1);
    local_screen_init();
    BenchDir dir = make_dir();
    if (dir.path.empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    memset(pcbsys.bytes, ' ', sizeof pcbsys.bytes);
    set_field_word(pcbsys, pcbsys_fields::user_number, 150);
    set_field_text(pcbsys, pcbsys_fields::full_name, "JOHN DOE");
    std::string users(static_cast<size_t>(UserRecord::SIZE) * USERS_RECORDS, 'u');
    if (!write_bytes(dir.path + "/PCBOARD.SYS", std::string(reinterpret_cast<char*>(pcbsys.bytes), 144)) ||
        !write_bytes(dir.path + "/USERS", users)) {
        state.SkipWithError("cannot write the BBS files");
        return;
    }
    door_run.pcbsys_path = (dir.path + "/PCBOARD.SYS").c_str();
    door_run.pcbsys_length = PcbSysRecord::SIZE;
    savestr(&pcb_config.users_file, dir.path + "/USERS");
    memset(user_record.bytes, 'n', sizeof user_record.bytes);
    for (auto _ : state) {
        store_user_record();
        write_pcbsys();
    }
    unlink((dir.path + "/PCBOARD.SYS").c_str());
    unlink((dir.path + "/USERS").c_str());
    rmdir(dir.path.c_str());
}

BENCHMARK(WriteBack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

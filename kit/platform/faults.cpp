// The KESFAULTS test switch.
#include "kit/platform/faults.h"

#include <cstdlib>
#include <cstring>

#include "kit/platform/dos_names.h"

// Turns a comma-separated list of faults into a fixed table, then answers by file or port name
// whether an operation should be made to fail. Each query first makes sure the table is loaded, so
// the environment is read only if faults_load has not run yet. Open denials are counted down as
// they are given out; the byte limits are only reported, so counting the bytes is left to the
// caller.
Faults faults;

namespace {

// Parses a decimal count of at most 9 digits; false for anything else.
bool parse_amount(const char* text, size_t len, int32_t* out) {
    // Nine digits give at most 999999999, which fits int32_t, so the loop cannot overflow.
    if (len == 0 || len > 9) return false;
    int32_t value = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    *out = value;
    return true;
}

// Takes in one entry of len bytes at text when it is well formed.
void add_entry(const char* text, size_t len) {
    // For "disk-full:A.DAT:100" the two colons give kind_len 9, name_len 5 and the amount text
    // "100". A third colon would land in the amount and make it fail to parse.
    const char* colon1 = static_cast<const char*>(memchr(text, ':', len));
    if (colon1 == nullptr) return;
    const char* name = colon1 + 1;
    const char* end = text + len;
    const char* colon2 = static_cast<const char*>(memchr(name, ':', static_cast<size_t>(end - name)));
    if (colon2 == nullptr) return;
    size_t kind_len = static_cast<size_t>(colon1 - text);
    size_t name_len = static_cast<size_t>(colon2 - name);
    FaultEntry entry{};
    if (kind_len == 9 && memcmp(text, "deny-open", 9) == 0) {
        entry.kind = FaultKind::deny_open;
    } else if (kind_len == 10 && memcmp(text, "deny-write", 10) == 0) {
        entry.kind = FaultKind::deny_write;
    } else if (kind_len == 9 && memcmp(text, "disk-full", 9) == 0) {
        entry.kind = FaultKind::disk_full;
    } else if (kind_len == 12 && memcmp(text, "drop-carrier", 12) == 0) {
        entry.kind = FaultKind::drop_carrier;
    } else {
        return;
    }
    if (name_len == 0 || name_len >= sizeof entry.name) return;
    if (!parse_amount(colon2 + 1, static_cast<size_t>(end - colon2 - 1), &entry.amount)) return;
    memcpy(entry.name, name, name_len);
    entry.name[name_len] = '\0';
    if (faults.count < sizeof faults.entries / sizeof faults.entries[0]) faults.entries[faults.count++] = entry;
}

void ensure_loaded() {
    if (!faults.loaded) faults_load(getenv("KESFAULTS"));
}

// The first entry of the kind whose name matches; nullptr when there is none.
FaultEntry* find_entry(FaultKind kind, const char* name, bool with_amount_left) {
    for (uint8_t i = 0; i < faults.count; ++i) {
        FaultEntry* entry = &faults.entries[i];
        if (entry->kind != kind) continue;
        const bool every_file = kind == FaultKind::disk_full && strcmp(entry->name, "*") == 0;
        // "*.EXT": every file of that extension (the made-up names of new files, *.$$$).
        const char* dot = strrchr(name, '.');
        // The pattern without its star is compared with the name from its last dot on: "*.BAK" is
        // tested as ".BAK" and matches "a.b.bak".
        const bool extension = entry->name[0] == '*' && entry->name[1] == '.' && dot != nullptr &&
                               dos_same_name(entry->name + 1, dot);
        if (!every_file && !extension && !dos_same_name(entry->name, name)) continue;
        // Passing over a used-up entry lets a later one for the same name take effect. The byte
        // limits ask without this test, because there an amount of 0 means failing at once.
        if (with_amount_left && entry->amount <= 0) continue;
        return entry;
    }
    return nullptr;
}

}  // namespace

void faults_load(const char* text) {
    faults = Faults{};
    // Set even when text is nullptr, so that an unset variable is not looked up again on every
    // query.
    faults.loaded = true;
    if (text == nullptr) return;
    const char* start = text;
    for (;;) {
        const char* end = strchr(start, ',');
        size_t len = end != nullptr ? static_cast<size_t>(end - start) : strlen(start);
        add_entry(start, len);
        if (end == nullptr) break;
        start = end + 1;
    }
}

bool fault_open_denied(const char* dos_or_host_name) {
    ensure_loaded();
    if (dos_or_host_name == nullptr) return false;
    FaultEntry* entry = find_entry(FaultKind::deny_open, dos_last_component(dos_or_host_name), true);
    if (entry == nullptr) return false;
    --entry->amount;
    return true;
}

bool fault_write_open_denied(const char* dos_or_host_name) {
    // Deny-open entries are tried first, and a denial from one leaves the deny-write count
    // untouched. This call also loads the table.
    if (fault_open_denied(dos_or_host_name)) return true;
    FaultEntry* entry = find_entry(FaultKind::deny_write, dos_last_component(dos_or_host_name), true);
    if (entry == nullptr) return false;
    --entry->amount;
    return true;
}

int32_t fault_write_limit(const char* name) {
    ensure_loaded();
    if (name == nullptr) return -1;
    FaultEntry* entry = find_entry(FaultKind::disk_full, dos_last_component(name), false);
    return entry != nullptr ? entry->amount : -1;
}

int32_t fault_carrier_drop_after(int port) {
    ensure_loaded();
    if (port < 1 || port > 99) return -1;
    char name[8] = "COM";
    // Port 12 gives '1' and '2', so "COM12"; the zero-filled rest of the array ends the string.
    if (port >= 10) {
        name[3] = static_cast<char>('0' + port / 10);
        name[4] = static_cast<char>('0' + port % 10);
    } else {
        name[3] = static_cast<char>('0' + port);
    }
    FaultEntry* entry = find_entry(FaultKind::drop_carrier, name, false);
    return entry != nullptr ? entry->amount : -1;
}

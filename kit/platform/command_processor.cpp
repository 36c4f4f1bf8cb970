// The command processor through posix_spawn, which reports a COMSPEC that
// cannot start as an error instead of a child that fails.
#include "kit/platform/command_processor.h"

#include "kit/platform/dos_names.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <vector>

#include "kit/platform/transport.h"
#include <unistd.h>

extern char** environ;

CommandState command_state = [] {
    CommandState s{};
    s.shell_terminal = SHELL_TERMINAL_CONTROLLING;
    return s;
}();

namespace {

constexpr uint16_t DOS_FILE_NOT_FOUND = 2;
constexpr uint16_t DOS_ACCESS_DENIED = 5;
constexpr uint16_t DOS_NOT_ENOUGH_MEMORY = 8;

bool blank(char c) { return c == ' ' || c == '\t'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const char* skip_blanks(const char* s) {
    while (blank(*s)) ++s;
    return s;
}

// Takes the DOS switches off the front of the tail. Returns where the command
// starts when a /c was among them, nullptr when there was none.
const char* command_after_switches(const char* tail) {
    const char* s = skip_blanks(tail);
    for (;;) {
        if (s[0] != '/') return nullptr;
        const char c = lower(s[1]);
        if (c == 'c' && (s[2] == '\0' || blank(s[2]))) return skip_blanks(s + 2);
        if (c == 'e' && s[2] == ':' && s[3] >= '0' && s[3] <= '9') {
            const char* e = s + 3;
            while (*e >= '0' && *e <= '9') ++e;
            if (*e != '\0' && !blank(*e)) return nullptr;
            s = skip_blanks(e);
            continue;
        }
        return nullptr;
    }
}

uint16_t dos_error_of_spawn(int err) {
    switch (err) {
    case ENOMEM:
    case EAGAIN:
        return DOS_NOT_ENOUGH_MEMORY;
    case EACCES:
    case EPERM:
        return DOS_ACCESS_DENIED;
    default:
        return DOS_FILE_NOT_FOUND;
    }
}

int fail(uint16_t* error, uint16_t code) {
    if (error) *error = code;
    return -1;
}

// Starts argv with every signal at its default and none blocked; stdio goes
// to terminal when it is not -1. Returns the wait status, or -1 with errno's DOS code.
int spawn_and_wait(char* const argv[], int terminal, uint16_t* error) {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (terminal >= 0)
        for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_adddup2(&actions, terminal, fd);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(error, dos_error_of_spawn(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(error, DOS_FILE_NOT_FOUND);
    }
    if (error) *error = 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

}  // namespace

// A shell with job control makes its own process group the terminal's foreground one and
// gives it back when it exits; a shell that was killed cannot, and the door, left in the
// background, would be stopped by its next write to the terminal. So the foreground goes
// back to the group that had it, with SIGTTOU held off for the call that takes it.
void take_terminal_back(int terminal, int foreground) {
    if (foreground <= 0 || tcgetpgrp(terminal) == foreground) return;
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetpgrp(terminal, foreground);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

int run_command_processor(const char* command_tail, uint16_t* error) {
    // Nothing moves the door's lines while it waits here: what it sent goes out first.
    transport_flush_all();
    const char* comspec = std::getenv("COMSPEC");
    std::string program = comspec && *comspec ? comspec : "/bin/sh";
    const char* command = command_after_switches(command_tail ? command_tail : "");
    if (command) {
        std::string text = command;
        char dash_c[] = "-c";
        char* argv[] = {program.data(), dash_c, text.data(), nullptr};
        return spawn_and_wait(argv, -1, error);
    }
    int terminal = command_state.shell_terminal;
    bool opened = false;
    if (terminal == SHELL_TERMINAL_CONTROLLING) {
        terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        opened = terminal >= 0;
    }
    if (terminal < 0) return fail(error, DOS_ACCESS_DENIED);
    char* argv[] = {program.data(), nullptr};
    const pid_t foreground = tcgetpgrp(terminal);
    if (command_state.suspend) command_state.suspend();
    const int result = spawn_and_wait(argv, terminal, error);
    take_terminal_back(terminal, foreground);
    if (command_state.resume) command_state.resume();
    if (opened) close(terminal);
    return result;
}

void command_set_console_hooks(void (*suspend)(), void (*resume)()) {
    command_state.suspend = suspend;
    command_state.resume = resume;
}

void command_set_shell_terminal(int fd) { command_state.shell_terminal = fd; }

namespace {

void append_char(HostCommand* c, char ch) {
    if (c->length + 1 >= HOST_COMMAND_SIZE) {
        c->overflow = true;
        return;
    }
    c->text[c->length++] = ch;
    c->text[c->length] = '\0';
}

void append_text(HostCommand* c, std::string_view text) {
    for (char ch : text) append_char(c, ch);
}

// One word in single quotes, where nothing is special; a quote inside ends the quoting,
// adds an escaped quote and starts it again. A NUL cannot reach the command processor.
void append_quoted_word(HostCommand* c, std::string_view word) {
    append_char(c, '\'');
    for (char ch : word) {
        if (ch == '\0') continue;
        if (ch == '\'') append_text(c, "'\\''");
        else append_char(c, ch);
    }
    append_char(c, '\'');
}

HostQuote top_quote(const HostCommand* c) { return c->depth > 0 ? c->quotes[c->depth - 1] : HostQuote::bare; }

void push_quote(HostCommand* c, HostQuote q) {
    // Deeper than this is followed by nobody's command: refuse it rather than guess.
    if (c->depth >= HOST_QUOTE_DEPTH) {
        c->overflow = true;
        return;
    }
    c->quotes[c->depth++] = q;
}

void pop_quote(HostCommand* c) {
    if (c->depth > 0) --c->depth;
}

// Follows the shell's quoting over one character of the sysop's text.
void follow_syntax(HostCommand* c, char ch) {
    const bool after_dollar = c->dollar;
    c->dollar = false;
    if (c->escaped) {
        c->escaped = false;
        return;
    }
    const HostQuote q = top_quote(c);
    if (q == HostQuote::single) {
        if (ch == '\'') pop_quote(c);
        return;
    }
    if (ch == '\\') {
        c->escaped = true;
        return;
    }
    if (ch == '$') {
        c->dollar = true;
        return;
    }
    if (ch == '`') {
        if (q == HostQuote::backquoted) pop_quote(c);
        else push_quote(c, HostQuote::backquoted);
        return;
    }
    if (ch == '(' && after_dollar) {
        push_quote(c, HostQuote::substitution);
        return;
    }
    if (q == HostQuote::doubled) {
        if (ch == '"') pop_quote(c);
        return;
    }
    // Outside quotes, or inside a command of its own.
    if (ch == '\'') push_quote(c, HostQuote::single);
    else if (ch == '"') push_quote(c, HostQuote::doubled);
    else if (ch == '(') push_quote(c, HostQuote::parenthesis);
    else if (ch == ')' && (q == HostQuote::substitution || q == HostQuote::parenthesis)) pop_quote(c);
}

// Stores value as the next positional parameter; its number, or 0 when it did not fit.
int add_value(HostCommand* c, std::string_view value) {
    size_t n = 0;
    for (char ch : value)
        if (ch != '\0') ++n;
    if (c->values_length + n + 1 > HOST_COMMAND_SIZE) {
        c->overflow = true;
        return 0;
    }
    for (char ch : value)
        if (ch != '\0') c->values[c->values_length++] = ch;
    c->values[c->values_length++] = '\0';
    return ++c->value_count;
}

// Writes a reference to parameter n: "${n}" where it must be quoted, ${n} where the
// sysop's double quotes already do it.
void append_reference(HostCommand* c, int n, bool in_double_quotes) {
    if (n == 0) return;
    const std::string ref = "${" + std::to_string(n) + "}";
    if (in_double_quotes) append_text(c, ref);
    else append_text(c, "\"" + ref + "\"");
}

bool ends_with_bat(const char* name) {
    const size_t n = std::strlen(name);
    return n >= 4 && name[n - 4] == '.' && lower(name[n - 3]) == 'b' && lower(name[n - 2]) == 'a' &&
           lower(name[n - 1]) == 't';
}

}  // namespace

void host_command_clear(HostCommand* c) {
    c->length = 0;
    c->text[0] = '\0';
    c->values_length = 0;
    c->value_count = 0;
    c->depth = 0;
    c->escaped = false;
    c->dollar = false;
    c->overflow = false;
}

void host_command_append_syntax(HostCommand* c, std::string_view text) {
    for (char ch : text) {
        if (ch == '\0') continue;
        follow_syntax(c, ch);
        append_char(c, ch);
    }
}

HostQuote host_command_quote(const HostCommand* c) { return top_quote(c); }

void host_command_append_words(HostCommand* c, std::string_view text) {
    bool any = false;
    for (char ch : text)
        if (ch != '\0') any = true;
    if (!any) return;
    if (c->escaped) {
        // The sysop's backslash would quote the reference's first character: a line end
        // after it makes the pair a line continuation, which the shell removes.
        append_char(c, '\n');
        c->escaped = false;
    }
    const bool after_dollar = c->dollar;
    c->dollar = false;
    const HostQuote q = top_quote(c);
    if (q == HostQuote::single) {
        // Out of the sysop's single quotes for the reference, and back in.
        append_char(c, '\'');
        append_reference(c, add_value(c, text), false);
        append_char(c, '\'');
        return;
    }
    if (q == HostQuote::doubled) {
        // After a "$" the reference's "${" would read as "$$": an empty quoted pair between.
        if (after_dollar) append_text(c, "\"\"");
        append_reference(c, add_value(c, text), true);
        return;
    }
    size_t i = 0;
    while (i < text.size()) {
        if (blank(text[i]) || text[i] == '\0') {
            if (text[i] != '\0') append_char(c, text[i]);
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !blank(text[end])) ++end;
        append_reference(c, add_value(c, text.substr(i, end - i)), false);
        i = end;
    }
}

bool host_command_append_program(HostCommand* c, std::string_view dos_name) {
    char name[256];
    if (dos_name.empty() || dos_name.size() >= sizeof name) return false;
    std::memcpy(name, dos_name.data(), dos_name.size());
    name[dos_name.size()] = '\0';
    char host[1024];
    uint16_t error = 0;
    if (!dos_resolve_name(name, host, sizeof host, false, &error)) return false;
    struct stat st {};
    if (stat(host, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // $0 is the command processor itself (COMSPEC), as DOS's reads a batch file.
    if (ends_with_bat(host)) append_text(c, "\"$0\" ");
    append_quoted_word(c, host);
    return true;
}

int run_host_command(const HostCommand* c, uint16_t* error) {
    if (c->overflow) return fail(error, DOS_NOT_ENOUGH_MEMORY);
    transport_flush_all();
    const char* comspec = std::getenv("COMSPEC");
    std::string program = comspec && *comspec ? comspec : "/bin/sh";
    std::string text = c->text;
    char dash_c[] = "-c";
    std::vector<char*> argv = {program.data(), dash_c, text.data(), program.data()};
    std::string values(c->values, c->values_length);
    for (size_t at = 0; at < values.size(); at += std::strlen(values.data() + at) + 1) argv.push_back(values.data() + at);
    argv.push_back(nullptr);
    return spawn_and_wait(argv.data(), -1, error);
}

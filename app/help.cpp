// The door's answers to --help and --version.
#include "app/help.h"

#include <cstring>

#include "kit/door.h"

namespace {

// Answers a command line that asks only for information, by comparing its single argument with
// fixed spellings and writing one of two constant texts to standard output. The code keeps no
// state and changes none, so it needs nothing set up beforehand. main calls it ahead of the set-up
// check and the kit's start-up, and a true result makes main return 0 without reaching either. A
// false result means nothing was written, and main goes on with the same arguments.
constexpr const char* VERSION_TEXT = "quinpick 1.0 (door kit 3.50s of 02-21-94)\n";

// The adjacent literals join into one string at compile time, so each line needs its own \n and no
// comma may stand between them. The text is only printed: changing a setting, a default or an exit
// code here changes no behaviour, so an edit has to go along with the code that implements it.
constexpr const char* USAGE_TEXT =
    "Usage: quinpick CONFIG_FILE SYSTEM_DIR [RUN_MODE] [LOCAL] [--line COMn=LINE]\n"
    "       quinpick --check CONFIG_FILE SYSTEM_DIR [LOCAL]\n"
    "       quinpick attach NODE | PATH | --list\n"
    "       quinpick --help | --version\n"
    "\n"
    "QUINPICK is a lottery-number door for PCBoard-style BBSes. The BBS starts it in\n"
    "the door's directory (where QUINPICK.CNF and QUINPICK.SCR are), for one caller.\n"
    "\n"
    "  CONFIG_FILE  the kit configuration file, or NONE; its first line \"I\" or \"H\"\n"
    "               picks the UART driver, anything else the FOSSIL driver\n"
    "  SYSTEM_DIR   the BBS's system directory with PCBOARD.SYS and PCBOARD.DAT, or\n"
    "               another BBS's drop file: a path ending in DOOR32.SYS, DOOR.SYS\n"
    "               or DORINFOn.DEF\n"
    "  RUN_MODE     an optional third parameter the BBS passes on\n"
    "  LOCAL        run for the sysop at the local console, without a caller\n"
    "  --line COMn=LINE  the line of COM port n, as KESCOMn=LINE (and winning over it),\n"
    "               for a BBS that passes a port only on the command line\n"
    "  attach       show the screen of the headless door on NODE (or at the socket\n"
    "               PATH) with its status line on this terminal, and type there as\n"
    "               its sysop; F6 detaches, the call goes on. --list lists the doors\n"
    "               that can be attached (KESATTACH, /tmp/quinpick-attach-UID)\n"
    "  --check      try everything a call with these parameters and settings needs,\n"
    "               without a caller: one line per check, exit code 99 at a failure\n"
    "\n"
    "Environment settings:\n"
    "  KESCOM1..KESCOM8        what the COM port is connected to:\n"
    "                            stdio                    the caller on descriptors 0 and 1\n"
    "                            telnet-stdio             the same, a raw telnet stream\n"
    "                            tty:PATH                 a serial device or pty\n"
    "                            fd:N                     an inherited socket, pipe or terminal\n"
    "                            telnet-fd:N              an inherited socket with telnet on it\n"
    "                            raw-fd:N                 an inherited socket without telnet\n"
    "                            telnet-listen:HOST:PORT  wait for one telnet caller\n"
    "                            telnet-connect:HOST:PORT connect out with telnet\n"
    "                            raw-listen:HOST:PORT     wait for one caller, no telnet\n"
    "                            raw-connect:HOST:PORT    connect out, no telnet\n"
    "  KESDOOR32               raw: DOOR32.SYS's socket (comm type 2) without telnet\n"
    "  KESCHARSET, KESCHARSET1..8\n"
    "                          the caller's terminal: cp437 (default), utf8, or auto (asked)\n"
    "  KESDRIVE_C (any letter) host directory behind a DOS drive letter\n"
    "  KESBAUD                 pace the line at this many bits per second\n"
    "  KESPRN                  file that receives the sysop's printer output\n"
    "  KESCLOCK                YYYY-MM-DD HH:MM:SS[*factor]: the door's clock\n"
    "  KESDOSMEM, KESHEAP      sizes of the DOS memory arena and the heap, in bytes\n"
    "  KESCONSOLE              headless: no console, the local screen in memory only;\n"
    "                          terminal: the console on the door's terminal, also under\n"
    "                          another BBS's drop file (unset: none for its remote caller)\n"
    "  KESATTACH               directory of a headless door's attach sockets, for the\n"
    "                          sysop (/tmp/quinpick-attach-UID by default)\n"
    "  KESATTACHGROUP          a group whose members may attach too\n"
    "  KESROWS                 rows of the local screen (25 by default)\n"
    "  KESTRACE                CHANNEL:FILE[,...]: append a debugging trace to FILE; keys\n"
    "                          (the console's key decoder) or uart (the driver's registers)\n"
    "  COMBASE, COMIRQ         the UART's base address and IRQ when not the standard ones\n"
    "  NO16550                 on: leave the UART's FIFO off\n"
    "  NOCD                    any value: a dropped carrier does not end the call\n"
    "  PCB                     /BIO in it writes the local screen through the BIOS\n"
    "  RETRY_COUNT             attempts at opening and reading the BBS's files (5)\n"
    "  KESDEBUG                ON: copy what the caller is sent into DEBUG.OUT (or CAPFILE)\n"
    "  KESTRNS                 ON: show every text in braces before it, for translators\n"
    "  PCB-G                   any value: the BBS logs a dropped caller off itself\n"
    "  DSZLOG, COMSPEC, EXTUSER, CONFINFO\n"
    "                          the transfer log, the command processor (/bin/sh), the\n"
    "                          BBS's user and conference files\n"
    "\n"
    "Exit codes: 0 the call ended (normally or by a hang-up), 99 a fatal error (its\n"
    "lines are in $door.err, and on standard error when there is no local console).\n"
    "attach: 0 detached or the door ended, 1 no door, refused or the link lost, 2 a bad\n"
    "command line.\n"
    "See quinpick(1).\n";

// strcmp returns 0 on equality, hence the == 0. The match covers the whole argument and its case:
// "--help=all" and "--HELP" both fail. All three pointers must be non-null, terminated strings.
bool is(const char* arg, const char* a, const char* b) { return std::strcmp(arg, a) == 0 || std::strcmp(arg, b) == 0; }

}  // namespace

// Checks the count first, then the help spellings, then the version ones; the first match writes
// its text and returns.
bool answer_help_or_version(int argc, char** argv) {
    // argc includes the program name, so 2 means exactly one argument. This test also guards the
    // reads of argv[1] below, which may be null when argc is 1. "quinpick --help LOCAL" has an
    // argc of 3 and is therefore left to the ordinary start.
    if (argc != 2) return false;
    if (is(argv[1], "--help", "-h")) {
        write_standard_output(USAGE_TEXT);
        return true;
    }
    // The short form is a capital V: "-v" matches neither test and ends in the false return.
    if (is(argv[1], "--version", "-V")) {
        write_standard_output(VERSION_TEXT);
        return true;
    }
    // A lone argument that is neither request lands here, such as the path of a configuration
    // file: "quinpick NONE" has an argc of 2, fails both comparisons and goes on to main's next
    // step. It must stay false, since true would end the program with exit code 0 and no call run.
    return false;
}

// The lottery door's entry point: --help and --version answered at once, --check run, else
// the kit's start-up, then the door's main line.
#include "app/help.h"
#include "app/lottery.h"
#include "app/set_up_check.h"
#include "kit/door.h"

int main(int argc, char** argv) {
    if (answer_help_or_version(argc, argv)) return 0;
    if (check_requested(argc, argv)) run_set_up_check(argc, argv);
    kit_start(argc, argv);
    lottery_main();
}

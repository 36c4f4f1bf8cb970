// The lottery door's entry point: --help and --version answered at once, else the kit's
// start-up, then the door's main line.
#include "app/help.h"
#include "app/lottery.h"
#include "kit/run/door_run.h"

int main(int argc, char** argv) {
    if (answer_help_or_version(argc, argv)) return 0;
    kit_start(argc, argv);
    lottery_main();
}

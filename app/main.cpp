// The lottery door's entry point: the kit's start-up, then the door's main line.
#include "app/lottery.h"
#include "kit/run/door_run.h"

int main(int argc, char** argv) {
    kit_start(argc, argv);
    lottery_main();
}

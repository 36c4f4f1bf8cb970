// Chat requests, node status and the node list, with no node file behind them yet.
#include "kit/sysop/node_status.h"

void check_chat_request() {}

void set_node_status(char) {}

void show_node_list() {}

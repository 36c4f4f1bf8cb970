// The nodes' shared status file and chat requests between nodes. No node file
// is kept yet, so no other node can ask for a chat.
#pragma once

// Looks for a chat request addressed to this node and announces it; none can arrive yet.
void check_chat_request();

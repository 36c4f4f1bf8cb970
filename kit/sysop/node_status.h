// The nodes' shared status file and chat requests between nodes. No node file
// is kept yet, so no other node can ask for a chat, no status is written and
// there is no list of nodes to show.
#pragma once

// Looks for a chat request addressed to this node and announces it; none can arrive yet.
void check_chat_request();
// Marks this node's record with a status letter ('C' while the sysop chats); no node
// file is written yet, so this does nothing.
void set_node_status(char status);
// Shows the caller the list of active nodes (the sysop's Alt-M); with no node file read
// yet there is nothing to show.
void show_node_list();

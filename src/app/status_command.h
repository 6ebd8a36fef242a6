#pragma once

// `--status`: what a monitoring agent runs. Asks the validator's service where one is
// installed, otherwise the running panel of this session, for its status and prints it as
// one JSON object on standard output, within a few seconds. It
// starts no panel and takes none of a panel's locks, so it may run at any moment, as often
// as an agent likes, beside the panel.
//
// Exit status: 0 the validator runs and answers; 1 it does not (stopped, waiting for a
// restart, not answering its checks); 2 neither answered, and the object says why.
int printStatus();

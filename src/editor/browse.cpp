#include "editor/browse.h"

#include <cstdlib>

// Placeholder until the record editor lands.
void BrowseUsers(const StatusRecord&) { std::abort(); }

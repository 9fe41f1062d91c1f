#include "editor/record_view.h"

#include <cstdlib>

// Placeholder until the record view lands.
void ShowUserRecord(const UserRecord&, RecordNumber) { std::abort(); }

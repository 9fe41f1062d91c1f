#include "data/status_file.h"

#include <cstdlib>

// Placeholder until the status file reader lands.
void LoadStatusFile(const ShortString&, StatusRecord&) { std::abort(); }
ShortString DataPath(const StatusRecord&) { std::abort(); }
ShortString AlternateDataPath(const StatusRecord&) { std::abort(); }
uint8_t AlternatePathCheck(const StatusRecord&) { std::abort(); }

#pragma once

#include <cstddef>

namespace tarn {

/// Gives back the resident pages of the loaded libraries' dynamic-linking tables: their symbols,
/// symbol names, hash tables and relocations. The dynamic linker reads them while it loads and
/// binds a library; afterwards only a later load or symbol lookup reads them again, and takes back
/// what it reads from the file. Qt's libraries export a great many symbols: these tables are tens
/// of MiB that stay resident after start-up without being used. The pages are unchanged copies of
/// the files, so nothing is lost. Returns the bytes of the tables released (resident or not); 0
/// where the system offers no such call.
std::size_t releaseLoaderTables();

} // namespace tarn

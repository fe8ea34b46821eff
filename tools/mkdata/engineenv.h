// The engine as the generator uses it: started on the Direct3D 8 layer over a
// hidden offscreen window, with the world library and the plugins whose
// chunks the data carries. One session at a time.
#pragma once

#include <cstdint>
#include <vector>

struct Stream;

namespace mkdata {

class EngineSession {
public:
    EngineSession(); // throws DataError when the engine cannot start
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

private:
    void Shutdown();
    void* m_window = nullptr;
};

// A memory stream for writing, and the bytes it holds once closed.
Stream* OpenMemoryWrite();
std::vector<uint8_t> CloseMemoryWrite(Stream* stream);

} // namespace mkdata

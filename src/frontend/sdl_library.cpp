/*
 * Loads SDL2 at run time and fills a table of its functions, once per process. The outcome is kept
 * in statics, so a failed load is not tried again and later callers get the same reason.
 */
#include "frontend/sdl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace frontend {

const SdlLibrary* LoadSdl(std::string& error) {
  static std::once_flag once;
  static SdlLibrary library;
  static bool loaded = false;
  static std::string why;
  std::call_once(once, [] {
    void* handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* e = dlerror();
      why = std::string("SDL2 cannot be loaded: ") + (e ? e : "libSDL2-2.0.so.0 not found");
      return;
    }
// For CreateWindow this looks up "SDL_CreateWindow". The return leaves the lambda with loaded
// still false, so a partly filled table is not handed out.
#define TORVIS_SDL_LOOKUP(name)                                                                  \
    library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, "SDL_" #name));       \
    if (!library.name) {                                                                         \
      why = "SDL2 cannot be loaded: it has no SDL_" #name;                                       \
      return;                                                                                    \
    }
    TORVIS_SDL_FUNCTIONS(TORVIS_SDL_LOOKUP)
#undef TORVIS_SDL_LOOKUP
    loaded = true;
  });
  if (!loaded) {
    error = why;
    return nullptr;
  }
  return &library;
}

}  // namespace frontend

#pragma once
// SDL2 is loaded when the first window opens, not when the program starts:
// a run without a window maps none of its libraries (video, audio, input),
// which were most of the start-up time.
#include <string>

#include <SDL.h>
#include <SDL_syswm.h>

namespace frontend {

#define TORVIS_SDL_FUNCTIONS(X)                                                                                   \
  X(CreateRGBSurfaceWithFormatFrom) X(CreateWindow) X(DestroyWindow) X(FillRect) X(FreeSurface)                   \
  X(GetDisplayUsableBounds) X(GetError) X(GetRGB) X(GetTicks) X(GetWindowDisplayIndex) X(GetWindowFlags)          \
  X(GetWindowID) X(GetWindowSize) X(GetWindowSurface) X(GetWindowTitle) X(InitSubSystem) X(LockSurface) X(MapRGB) \
  X(PollEvent) X(QuitSubSystem) X(SetHint) X(SetWindowFullscreen) X(SetWindowPosition) X(SetWindowSize)          \
  X(SetWindowTitle) X(ShowWindow) X(UnlockSurface) X(UpdateWindowSurface) X(WaitEventTimeout) X(UpperBlitScaled) \
  X(EventState) X(GetWindowWMInfo) X(GetCurrentVideoDriver)

struct SdlLibrary {
#define TORVIS_SDL_POINTER(name) decltype(&::SDL_##name) name = nullptr;
  TORVIS_SDL_FUNCTIONS(TORVIS_SDL_POINTER)
#undef TORVIS_SDL_POINTER
};

// The library, loaded on the first call; nullptr with `error` in words when
// it cannot be loaded. Loaded once for the process and never unloaded.
const SdlLibrary* LoadSdl(std::string& error);

}  // namespace frontend

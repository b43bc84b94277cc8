#pragma once

// The application protocol's keys, one row each: the four ports, what the
// runner gives a protocol composition, and what the composition asks for.

#include <string_view>

namespace ProtocolKey {

// Ports of the composition.
inline constexpr std::string_view ApplicationInput = "_protocolInput_NSApplication";
inline constexpr std::string_view WindowInput = "_protocolInput_NSWindow";
inline constexpr std::string_view ApplicationOutput = "_protocolOutput_NSApplication";
inline constexpr std::string_view WindowOutput = "_protocolOutput_NSWindow";

// Application input.
inline constexpr std::string_view ApplicationPreferences = "applicationPreferences";  // also a request
inline constexpr std::string_view ApplicationScreenConfiguration = "applicationScreenConfiguration";

// Window input.
inline constexpr std::string_view WindowXPosition = "windowXPosition";
inline constexpr std::string_view WindowYPosition = "windowYPosition";
inline constexpr std::string_view WindowWidth = "windowWidth";
inline constexpr std::string_view WindowHeight = "windowHeight";
inline constexpr std::string_view ParametersVisible = "parametersVisible";  // absent until the panel is first shown

// Application flags: true in exactly one frame.
inline constexpr std::string_view ApplicationWillHide = "applicationWillHide";
inline constexpr std::string_view ApplicationDidHide = "applicationDidHide";
inline constexpr std::string_view ApplicationWillUnhide = "applicationWillUnhide";
inline constexpr std::string_view ApplicationDidUnhide = "applicationDidUnhide";
inline constexpr std::string_view ApplicationWillBecomeActive = "applicationWillBecomeActive";
inline constexpr std::string_view ApplicationDidBecomeActive = "applicationDidBecomeActive";
inline constexpr std::string_view ApplicationWillResignActive = "applicationWillResignActive";
inline constexpr std::string_view ApplicationDidResignActive = "applicationDidResignActive";
inline constexpr std::string_view ApplicationWillTerminate = "applicationWillTerminate";
inline constexpr std::string_view ApplicationDroppedFiles = "applicationDroppedFiles";  // the paths

// Window flags: true in exactly one frame.
inline constexpr std::string_view WindowWillMove = "windowWillMove";
inline constexpr std::string_view WindowDidMove = "windowDidMove";
inline constexpr std::string_view WindowWillResize = "windowWillResize";
inline constexpr std::string_view WindowDidResize = "windowDidResize";
inline constexpr std::string_view WindowDidBecomeKey = "windowDidBecomeKey";
inline constexpr std::string_view WindowDidBecomeMain = "windowDidBecomeMain";
inline constexpr std::string_view WindowDidResignKey = "windowDidResignKey";
inline constexpr std::string_view WindowDidResignMain = "windowDidResignMain";
inline constexpr std::string_view WindowWillMiniaturize = "windowWillMiniaturize";
inline constexpr std::string_view WindowDidMiniaturize = "windowDidMiniaturize";
inline constexpr std::string_view WindowDidExpose = "windowDidExpose";
inline constexpr std::string_view WindowDidChangeScreen = "windowDidChangeScreen";
inline constexpr std::string_view WindowWillClose = "windowWillClose";
// The window requests this window system could not apply (an array of their
// keys), kept until it changes.
inline constexpr std::string_view RequestsRefused = "requestsRefused";

// Application requests.
inline constexpr std::string_view ApplicationShouldTerminate = "applicationShouldTerminate";
inline constexpr std::string_view HideMouse = "hideMouse";

// Window requests.
inline constexpr std::string_view WindowLevel = "windowLevel";
inline constexpr std::string_view WindowFullscreen = "windowFullscreen";
inline constexpr std::string_view WindowFrame = "windowFrame";  // "x", "y", "w", "h", "animate"
inline constexpr std::string_view ParametersWindowVisible = "parametersWindowVisible";
inline constexpr std::string_view ParametersWindowTitle = "parametersWindowTitle";
inline constexpr std::string_view WindowTitle = "windowTitle";
inline constexpr std::string_view WindowHasShadow = "windowHasShadow";
inline constexpr std::string_view WindowOpaque = "windowOpaque";
inline constexpr std::string_view WindowBackgroundColor = "windowBackgroundColor";
inline constexpr std::string_view WindowIgnoresMouseEvents = "windowIgnoresMouseEvents";

}  // namespace ProtocolKey

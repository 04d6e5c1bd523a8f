// The Carbon Event Manager calls the shell makes for system-wide hot keys:
// handlers installed on the application's event target, and hot keys
// registered with it. A hot-key press arrives as an event of class
// kEventClassKeyboard, kind kEventHotKeyPressed, whose direct object is the
// EventHotKeyID given at registration; macos_test::PressHotKey plays the
// user. Main thread only, as in Carbon.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t OSStatus;
typedef uint32_t FourCharCode;
typedef FourCharCode OSType;
typedef OSType EventParamName;
typedef OSType EventParamType;
typedef uint32_t OptionBits;
typedef unsigned long ByteCount;
typedef uint32_t ItemCount;

// Four characters packed big-endian, as Carbon's 'abcd' constants.
constexpr FourCharCode MacFourCharCode(char a, char b, char c, char d) {
  return (static_cast<FourCharCode>(static_cast<unsigned char>(a)) << 24) |
         (static_cast<FourCharCode>(static_cast<unsigned char>(b)) << 16) |
         (static_cast<FourCharCode>(static_cast<unsigned char>(c)) << 8) |
         static_cast<FourCharCode>(static_cast<unsigned char>(d));
}

enum : OSStatus {
  noErr = 0,
  paramErr = -50,
  eventInternalErr = -9868,
  eventParameterNotFoundErr = -9870,
  eventNotHandledErr = -9874,
  eventHotKeyExistsErr = -9878,
  eventHotKeyInvalidErr = -9879,
};

constexpr OSType kEventClassKeyboard = MacFourCharCode('k', 'e', 'y', 'b');
enum : uint32_t {
  kEventHotKeyPressed = 5,
  kEventHotKeyReleased = 6,
};
constexpr EventParamName kEventParamDirectObject = MacFourCharCode('-', '-', '-', '-');
constexpr EventParamType typeEventHotKeyID = MacFourCharCode('h', 'k', 'i', 'd');
constexpr EventParamType typeWildCard = MacFourCharCode('*', '*', '*', '*');

// Modifier masks of hot keys.
enum : uint32_t {
  cmdKey = 1 << 8,
  shiftKey = 1 << 9,
  alphaLock = 1 << 10,
  optionKey = 1 << 11,
  controlKey = 1 << 12,
};

// Virtual key codes: where the key sits on an ANSI keyboard.
enum : uint16_t {
  kVK_ANSI_A = 0x00,
  kVK_ANSI_S = 0x01,
  kVK_ANSI_D = 0x02,
  kVK_ANSI_F = 0x03,
  kVK_ANSI_H = 0x04,
  kVK_ANSI_G = 0x05,
  kVK_ANSI_Z = 0x06,
  kVK_ANSI_X = 0x07,
  kVK_ANSI_C = 0x08,
  kVK_ANSI_V = 0x09,
  kVK_ANSI_B = 0x0B,
  kVK_ANSI_Q = 0x0C,
  kVK_ANSI_W = 0x0D,
  kVK_ANSI_E = 0x0E,
  kVK_ANSI_R = 0x0F,
  kVK_ANSI_Y = 0x10,
  kVK_ANSI_T = 0x11,
  kVK_ANSI_1 = 0x12,
  kVK_ANSI_2 = 0x13,
  kVK_ANSI_3 = 0x14,
  kVK_ANSI_4 = 0x15,
  kVK_ANSI_6 = 0x16,
  kVK_ANSI_5 = 0x17,
  kVK_ANSI_Equal = 0x18,
  kVK_ANSI_9 = 0x19,
  kVK_ANSI_7 = 0x1A,
  kVK_ANSI_Minus = 0x1B,
  kVK_ANSI_8 = 0x1C,
  kVK_ANSI_0 = 0x1D,
  kVK_ANSI_RightBracket = 0x1E,
  kVK_ANSI_O = 0x1F,
  kVK_ANSI_U = 0x20,
  kVK_ANSI_LeftBracket = 0x21,
  kVK_ANSI_I = 0x22,
  kVK_ANSI_P = 0x23,
  kVK_ANSI_L = 0x25,
  kVK_ANSI_J = 0x26,
  kVK_ANSI_Quote = 0x27,
  kVK_ANSI_K = 0x28,
  kVK_ANSI_Semicolon = 0x29,
  kVK_ANSI_Backslash = 0x2A,
  kVK_ANSI_Comma = 0x2B,
  kVK_ANSI_Slash = 0x2C,
  kVK_ANSI_N = 0x2D,
  kVK_ANSI_M = 0x2E,
  kVK_ANSI_Period = 0x2F,
  kVK_ANSI_Grave = 0x32,
  kVK_Return = 0x24,
  kVK_Tab = 0x30,
  kVK_Space = 0x31,
  kVK_Delete = 0x33,
  kVK_Escape = 0x35,
  kVK_Command = 0x37,
  kVK_Shift = 0x38,
  kVK_Option = 0x3A,
  kVK_Control = 0x3B,
  kVK_F17 = 0x40,
  kVK_F18 = 0x4F,
  kVK_F19 = 0x50,
  kVK_F20 = 0x5A,
  kVK_F5 = 0x60,
  kVK_F6 = 0x61,
  kVK_F7 = 0x62,
  kVK_F3 = 0x63,
  kVK_F8 = 0x64,
  kVK_F9 = 0x65,
  kVK_F11 = 0x67,
  kVK_F13 = 0x69,
  kVK_F16 = 0x6A,
  kVK_F14 = 0x6B,
  kVK_F10 = 0x6D,
  kVK_F12 = 0x6F,
  kVK_F15 = 0x71,
  kVK_Home = 0x73,
  kVK_PageUp = 0x74,
  kVK_ForwardDelete = 0x75,
  kVK_F4 = 0x76,
  kVK_End = 0x77,
  kVK_F2 = 0x78,
  kVK_PageDown = 0x79,
  kVK_F1 = 0x7A,
  kVK_LeftArrow = 0x7B,
  kVK_RightArrow = 0x7C,
  kVK_DownArrow = 0x7D,
  kVK_UpArrow = 0x7E,
};

struct OpaqueEventRef;
struct OpaqueEventTargetRef;
struct OpaqueEventHandlerRef;
struct OpaqueEventHandlerCallRef;
struct OpaqueEventHotKeyRef;
typedef OpaqueEventRef* EventRef;
typedef OpaqueEventTargetRef* EventTargetRef;
typedef OpaqueEventHandlerRef* EventHandlerRef;
typedef OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef OpaqueEventHotKeyRef* EventHotKeyRef;

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent,
                                        void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;
inline EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc) { return proc; }
inline void DisposeEventHandlerUPP(EventHandlerUPP) {}

struct EventTypeSpec {
  OSType eventClass;
  uint32_t eventKind;
};

struct EventHotKeyID {
  OSType signature;
  uint32_t id;
};

// The application's target: the same value for the life of the process.
EventTargetRef GetApplicationEventTarget();

// Installs |handler| for the listed event types on |target|. Handlers of a
// target run most recently installed first; one that answers
// eventNotHandledErr passes the event on to the next, and one may call
// CallNextEventHandler to run the rest first. |outRef| may be null (the
// handler then stays for the life of the target).
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
OSStatus RemoveEventHandler(EventHandlerRef handler);
// Runs the handlers after the calling one; eventNotHandledErr when none
// handles the event.
OSStatus CallNextEventHandler(EventHandlerCallRef inCallRef, EventRef inEvent);

uint32_t GetEventClass(EventRef event);
uint32_t GetEventKind(EventRef event);
// Copies a parameter of the event: paramErr for a null event, output or
// too small a buffer, eventParameterNotFoundErr when it has no such
// parameter of that type (typeWildCard takes any type).
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, ByteCount bufferSize,
                           ByteCount* outActualSize, void* outData);

// Registers a combination of a key and modifiers (cmdKey, shiftKey,
// optionKey, controlKey; other bits are ignored) as a hot key whose presses
// go to |target| with |hotKeyID|. eventHotKeyExistsErr when the combination
// is taken (by this program or by another, see macos_test::ReserveHotKey),
// eventHotKeyInvalidErr for a key code above 127, paramErr without a target
// or |outRef|; *outRef is then null.
OSStatus RegisterEventHotKey(uint32_t inHotKeyCode, uint32_t inHotKeyModifiers,
                             EventHotKeyID inHotKeyID, EventTargetRef inTarget, OptionBits inOptions,
                             EventHotKeyRef* outRef);
// paramErr for null or a registration that has already ended.
OSStatus UnregisterEventHotKey(EventHotKeyRef inHotKey);

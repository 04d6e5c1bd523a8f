/*
 * Puts the fake platform modules back to their starting state in one call, so each test can begin
 * from the same point; it also resets the network interfaces and sets the signed-copy observer to
 * null.
 */
#include "macos/Testing.h"

#include "Internal.h"

void macos_test::ResetAll() {
  macos_internal::ResetScreenRegistry();
  macos_internal::ResetMainBundle();
  macos_internal::ResetLocaleOverrides();
  // Only clears the opened-URL list; the launch identifier counter keeps its value.
  macos_internal::ResetWorkspaceRecord();
  macos_internal::ResetLogRecord();
  macos_internal::ResetEventState();
  macos_internal::ResetApplication();
  macos_internal::ResetTextInputRecord();
  macos_internal::ResetCursors();
  macos_internal::ResetPanelRecord();
  macos_internal::ResetStandardButtons();
  macos_internal::ResetDrawRecords();
  macos_internal::ResetUserDefaults();
  macos_internal::ResetTimeZone();
  macos_internal::ResetHotKeyReservations();
  macos_internal::ResetStatusBar();
  macos_internal::ResetDrag();
  macos_internal::ResetPasteboards();
  macos_test::ResetNetworkInterfaces();
  macos_test::SetSignedCopyObserver(nullptr);
}

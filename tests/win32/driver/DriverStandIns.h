// Test fixture, never shipped: included ahead of the Windows serial device's source when the
// driver test builds it, so that its calls of five communication functions reach the
// stand-ins of DriverPlay.h instead of the system.
#pragma once

#include <windows.h>

BOOL WINAPI StandInWaitCommEvent(HANDLE port, DWORD* mask, OVERLAPPED* overlapped);
BOOL WINAPI StandInGetCommModemStatus(HANDLE port, DWORD* status);
BOOL WINAPI StandInSetCommMask(HANDLE port, DWORD mask);
BOOL WINAPI StandInSetCommState(HANDLE port, DCB* line);
BOOL WINAPI StandInCancelIo(HANDLE port);

#define WaitCommEvent StandInWaitCommEvent
#define GetCommModemStatus StandInGetCommModemStatus
#define SetCommMask StandInSetCommMask
#define SetCommState StandInSetCommState
#define CancelIo StandInCancelIo

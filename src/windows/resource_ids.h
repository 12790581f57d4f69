// SPDX-License-Identifier: MIT
#pragma once
// Resource numbers, shared by scnferry.rc and the code that loads them.
#define IDI_LINK 1
#define IDI_OPEN 2
#define IDI_CLOSED 3
#define IDI_END 4

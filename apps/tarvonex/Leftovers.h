// What an update leaves behind when it replaces the running program.
#pragma once

// Deletes the renamed copies ("Tarvonex.exe.1" ...) that an update left when
// it replaced this program's file while it ran.
void DeleteUpdateLeftovers();

// awaiting
#pragma once
void KUPidTableInitialize();

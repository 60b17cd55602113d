// Registration of the fairshare functions with the lower libraries (include/KFSDir.h).
#pragma once

// Fills the fairshare directory. Called by KStatRegister at start-up; tests.
void KFSRegister();

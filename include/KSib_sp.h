// sibling stand-in
#pragma once
int KRMUpdate();
int KRMFinalizeCycle();

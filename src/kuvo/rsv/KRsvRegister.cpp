// Hands the reservation library's functions to the lower libraries' call tables.
#include "KRsvRegister.h"

void KRsvRegister()
{
  // Each unit of this library that a lower library calls adds its entry here.
}

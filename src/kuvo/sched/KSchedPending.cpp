// Stand-ins for functions of later subsystems that the scheduler record's units call.
#include "KSchedPending.h"

#include "KCredPending.h"

#include "kuvo.h"

int KQOSAdd(const char *QName, kqos_t **QP)
{
  // Creating QoS records comes with the credentials; until then only existing ones are found.
  return KQOSFind(QName, QP);
}

int KUserAdd(const char * /* UName */, kgcred_t **UP)
{
  // The user table comes with the credentials; until then no user can be created.
  if (UP != nullptr)
    *UP = nullptr;
  return FAILURE;
}

int KTJobAdd(const char * /* TName */, kjob_t **TP)
{
  // Job templates come with the template table; until then there is none.
  if (TP != nullptr)
    *TP = nullptr;
  return FAILURE;
}

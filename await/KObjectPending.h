// awaiting: JSON text
#pragma once
#include <string>
namespace Json { class Value; }
int KJsonToString(std::string &Out, const Json::Value &V);

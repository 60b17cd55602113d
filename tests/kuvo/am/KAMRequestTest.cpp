// The accounting request model: the text form, the element tree and escaping.
#include "KAMRequest.h"

#include <gtest/gtest.h>

#include <string>

#include "KXML.h"
#include "kuvo-base.h"
#include "kuvo-xml.h"

namespace {

// The attribute Name of E ("" when absent) and whether it is present.
std::string Attr(const kxml_t *E, const char *Name, bool *Present = nullptr)
{
  char Buf[1024] = "";
  // The lookup result is kept apart from the text because an attribute can be present with an
  // empty value, and the returned string is "" in both cases.
  const bool P = (KXMLGetAttr(E, Name, nullptr, Buf, sizeof(Buf)) == SUCCESS);
  if (Present != nullptr)
    *Present = P;
  return Buf;
}

// The return code is dropped and C starts out null, so callers test the pointer. The result points
// into the parent's tree and must not be used after that tree is destroyed.
kxml_t *Child(const kxml_t *E, const char *Name)
{
  kxml_t *C = nullptr;
  KXMLGetChild(E, Name, nullptr, &C);
  return C;
}

// A property without a value is written in the short form <Empty/>, while the Get elements in the
// next test keep separate opening and closing tags when they have no text.
TEST(KAMRequest, TextFormOfAChargeWithOneDatum)
{
  KAMRequest R("Charge", "UsageRecord");
  KAMDatum D("UsageRecord");
  D.addProperty("Stage", "End");
  D.addProperty("Empty", "");
  R.setDatum(D);
  EXPECT_EQ("<Request action=\"Charge\"><Object>UsageRecord</Object><Data><UsageRecord>"
            "<Stage>End</Stage><Empty/></UsageRecord></Data></Request>",
            R.toString());
  EXPECT_EQ("UsageRecord", R.getObject());
}

TEST(KAMRequest, TextFormKeepsGroupOrderAndAttributeOrder)
{
  // An empty object name adds no Object element, so the only one in the expected text comes from
  // addObject below.
  KAMRequest R("Query", "");
  EXPECT_EQ("", R.getObject());
  R.addObject("Account", "a");
  R.addSelection("Name");
  R.addSelection("Amount", "Sum", "Allocation", "Total");
  R.addAssignment("Active", "True", "Assign");
  // The arguments after name and value are operator, conjunction, group, object and subject. The
  // text writes the attributes in that same order.
  R.addCondition("Id", "7", "EQ", "And", "+1", "Account", "s");
  R.setOption("Show", "All");
  // Setting an option a second time appends another element and keeps the first. Property
  // attributes differ: there a repeated name keeps its first value.
  R.setOption("Show", "Some");
  EXPECT_EQ("<Request action=\"Query\"><Object alias=\"a\">Account</Object>"
            "<Get name=\"Name\"></Get>"
            "<Get name=\"Amount\" op=\"Sum\" object=\"Allocation\" alias=\"Total\"></Get>"
            "<Set name=\"Active\" op=\"Assign\">True</Set>"
            "<Where name=\"Id\" op=\"EQ\" conj=\"And\" group=\"+1\" object=\"Account\" "
            "subject=\"s\">7</Where>"
            "<Option name=\"Show\">All</Option><Option name=\"Show\">Some</Option></Request>",
            R.toString());
}

TEST(KAMRequest, EmptyActionHasNoTextAttributeButATreeAttribute)
{
  // The two forms differ here on purpose: the text leaves out an empty action, while the tree
  // carries the attribute with an empty value. Code that reads the tree can count on finding it.
  KAMRequest R;
  EXPECT_EQ("<Request></Request>", R.toString());
  kxml_t *E = R.toMXML();
  ASSERT_NE(nullptr, E);
  bool Present = false;
  EXPECT_EQ("", Attr(E, "action", &Present));
  EXPECT_TRUE(Present);
  // The tree returned by toMXML belongs to the caller, so each test that builds one destroys it.
  KXMLDestroyE(&E);
}

TEST(KAMRequest, TreeFormCarriesEveryPart)
{
  KAMRequest R("Reserve", "UsageRecord");
  // The alias is the fourth argument, so the operator and the object are passed as empty strings
  // to reach it.
  R.addSelection("Name", "", "", "n");
  R.addCondition("Instance", "job.1");
  R.setOption("Duration", "3600");
  KAMDatum D("UsageRecord");
  KAMProperty P("ReservedProcessorSeconds", "");
  P.setAttribute("increment", "28800");
  P.setAttribute("increment", "1"); // the first value stays
  D.addProperty(P);
  R.setDatum(D);

  kxml_t *E = R.toMXML();
  ASSERT_NE(nullptr, E);
  EXPECT_STREQ("Request", E->Name);
  EXPECT_EQ("Reserve", Attr(E, "action"));
  ASSERT_NE(nullptr, Child(E, "Object"));
  EXPECT_STREQ("UsageRecord", Child(E, "Object")->Val);
  EXPECT_EQ("n", Attr(Child(E, "Get"), "alias"));
  EXPECT_EQ("Instance", Attr(Child(E, "Where"), "name"));
  EXPECT_STREQ("job.1", Child(E, "Where")->Val);
  EXPECT_STREQ("3600", Child(E, "Option")->Val);
  const kxml_t *Data = Child(E, "Data");
  ASSERT_NE(nullptr, Data);
  // Data is expected as the last child, after the object, selections, conditions and options.
  // Comparing pointers also shows that Child returns the node itself and not a copy.
  EXPECT_EQ(E->C[E->CCount - 1], Data);
  const kxml_t *UR = Child(Data, "UsageRecord");
  ASSERT_NE(nullptr, UR);
  EXPECT_EQ("28800", Attr(Child(UR, "ReservedProcessorSeconds"), "increment"));
  KXMLDestroyE(&E);
}

TEST(KAMRequest, PropertyAndDatumCopiesAreDeep)
{
  KAMProperty P("Memory", "64", {{"unit", "MB"}});
  EXPECT_EQ("<Memory unit=\"MB\">64</Memory>", P.toString());
  KAMDatum A("UsageRecord");
  A.addProperty("Nodes", "2");
  // B is renamed and extended after the copy. A must still print its old name and its single
  // property, which would fail if the two shared their property list.
  KAMDatum B(A);
  B.addProperty("Extra", "1");
  B.setName("Lien");
  EXPECT_EQ("<UsageRecord><Nodes>2</Nodes></UsageRecord>", A.toString());
  EXPECT_EQ("<Lien><Nodes>2</Nodes><Extra>1</Extra></Lien>", B.toString());
  // Assignment replaces both the name and the properties of A, so afterwards both print the same
  // text.
  A = B;
  EXPECT_EQ(B.toString(), A.toString());
}

// A job or account name holding markup can neither break the request nor forge a field:
// the text form reads back as the same values.
TEST(KAMRequest, HostileNamesRoundTripThroughTheTextForm)
{
  // The value has all five characters that XML escapes, plus a closing Where tag and an opening
  // Option tag. If it were written unescaped, it would end its own element and start a new option.
  const std::string Evil = "a<b>&c\"d'e</Where><Option name=\"x\">1";
  KAMRequest R("Charge", "UsageRecord");
  // The value is used both as element text and as the subject attribute, since quotes matter only
  // inside an attribute and both places need escaping. Below it also serves as an assignment's
  // name.
  R.addCondition("Instance", Evil, "", "", "", "", Evil);
  R.setOption("Account", Evil);
  R.addAssignment(Evil, Evil);
  KAMDatum D("UsageRecord");
  D.addProperty("Account", Evil);
  R.setDatum(D);

  const std::string Text = R.toString();
  kxml_t *E = nullptr;
  char EMsg[1024] = "";
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, Text.c_str(), nullptr, EMsg)) << EMsg;
  // The request sets exactly one option. A count of two would mean that the markup inside a value
  // had been read as an element.
  int Options = 0;
  for (int I = 0; I < E->CCount; I++)
    if (E->C[I] != nullptr && std::string(E->C[I]->Name) == "Option")
      Options++;
  EXPECT_EQ(1, Options);
  EXPECT_STREQ(Evil.c_str(), Child(E, "Where")->Val);
  EXPECT_EQ(Evil, Attr(Child(E, "Where"), "subject"));
  EXPECT_STREQ(Evil.c_str(), Child(E, "Option")->Val);
  EXPECT_EQ(Evil, Attr(Child(E, "Set"), "name"));
  // The datum's property lies three levels down, under Data and UsageRecord, so this checks that
  // escaping is applied to nested values too.
  EXPECT_STREQ(Evil.c_str(), Child(Child(Child(E, "Data"), "UsageRecord"), "Account")->Val);
  KXMLDestroyE(&E);
}

} // namespace

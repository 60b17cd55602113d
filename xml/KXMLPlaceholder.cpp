// XML element tree units are added beside this one.
extern const int KXMLUnitCount = 0;

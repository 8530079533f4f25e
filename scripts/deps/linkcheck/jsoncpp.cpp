// Links against the prefix's jsoncpp: the writer the suite uses must be there.
#include <json/json.h>
#include <string>
int main() {
  Json::Value v;
  v["name"] = "x";
  v["flag"] = true;
  Json::FastWriter w;
  std::string s = w.write(v);
  return s.empty() ? 1 : 0;
}

// Which programs hold a file open, for the log line of a file that stays
// busy. Windows tells through the Restart Manager (from Vista on); on older
// systems, or when it cannot say, the answer is empty.
#pragma once

#include <string>

// "<program> (pid <n>)" for each holder, joined by "; "; empty when unknown.
std::wstring DescribeFileHolders(const std::wstring& path);

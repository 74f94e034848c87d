// The fault suite runs in network and mount namespaces of its own: the program
// takes port 8090 there without meeting a running station, and a small tmpfs
// can stand in for a full disk. The process re-runs itself under unshare.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!listing && !std::getenv("VELTOR_FAULTS_ISOLATED")) {
        ::setenv("VELTOR_FAULTS_ISOLATED", "1", 1);
        std::vector<std::string> args = {"unshare", "--net", "--mount"};
        if (::geteuid() != 0)
            args.push_back("--map-root-user");
        args.push_back("--");
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
            return 1;
        args.push_back(self);
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        std::vector<char*> argvIsolated;
        for (std::string& arg : args)
            argvIsolated.push_back(arg.data());
        argvIsolated.push_back(nullptr);
        ::execvp("unshare", argvIsolated.data());
        std::perror("unshare");
        return 1;
    }
    if (!listing && std::system("ip link set lo up") != 0) {
        std::fprintf(stderr, "cannot bring up the loopback interface\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

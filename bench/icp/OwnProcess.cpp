/*
 * Starts the running executable again as a child, collects its standard output through a pipe, and
 * carries one run's figures between the two as a line of text. The child writes that line with
 * printRunResult and parseRunResult reads it back from the collected output, so the two must agree
 * on the marker and the field order.
 */
#include "OwnProcess.h"

#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Kestrion::Bench
{
std::optional<std::string> runOwnProcess(const std::vector<std::string>& arguments, int threads)
{
	std::vector<std::string> variables;
	for (char** e = environ; *e; ++e)
		if (std::strncmp(*e, "OMP_WAIT_POLICY=", 16) != 0 && std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0)
			variables.emplace_back(*e);
	variables.push_back("OMP_NUM_THREADS=" + std::to_string(threads));
	std::vector<char*> env;
	// Pointers are taken only once all the strings are in place, since a growing vector moves
	// them.
	for (auto& v : variables)
		env.push_back(v.data());
	env.push_back(nullptr);
	std::string self = "/proc/self/exe";
	std::vector<std::string> copies = arguments;
	std::vector<char*> args{self.data()};
	for (auto& a : copies)
		args.push_back(a.data());
	args.push_back(nullptr);

	int out[2];
	if (pipe(out) != 0)
		return std::nullopt;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&actions, out[0]);
	pid_t child = 0;
	const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, args.data(), env.data());
	posix_spawn_file_actions_destroy(&actions);
	// While the parent holds its write end open, read never sees the end of the output.
	close(out[1]);
	std::string text;
	char buffer[4096];
	// Draining before waitpid keeps a child that fills the pipe from blocking forever.
	for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
		text.append(buffer, static_cast<size_t>(n));
	close(out[0]);
	int status = 0;
	if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return std::nullopt;
	return text;
}

void printRunResult(double milliseconds, const Eigen::Matrix4d& transform, int iterations)
{
	std::fflush(stdout);
	// The leading newline puts the marker at a line start even after unfinished output; 17 digits
	// bring a double back exactly.
	std::printf("\nresult %.17g", milliseconds);
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			std::printf(" %.17g", transform(r, c));
	std::printf(" %d\n", iterations);
}

std::optional<IcpRun> parseRunResult(const std::string& text)
{
	const size_t result = text.rfind("\nresult ");
	if (result == std::string::npos)
		return std::nullopt;
	IcpRun run;
	std::istringstream in(text.substr(result + 8));
	in.imbue(std::locale::classic());
	in >> run.milliseconds;
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			in >> run.transform(r, c);
	if (!in || !run.transform.allFinite())
		return std::nullopt;
	if (!(in >> run.iterations))
		run.iterations = 0;
	return run;
}
}

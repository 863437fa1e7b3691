/*
 * Generates bash, zsh or fish completion scripts from the CliSpec table. Every generator walks
 * all_commands, the regular commands followed by the help command, and takes an argument's
 * candidates from value_words. Chip-name positionals complete from the subdirectory names under
 * the library root. The shell resolves that root from the table's environment variable or its
 * default, and empty means the working directory. Text from the table enters the scripts through
 * quoted, whose form all three shells read the same way.
 */
#include "host/completion_script.h"

#include <vector>

namespace pelgrin {

namespace {

// A word inside single quotes for any of the three shells.
std::string quoted(std::string_view text) {
    // Each single quote becomes '\'' (close, escaped quote, reopen), so "it's" gives 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// A shell function name derived from the command name.
std::string ident(std::string_view command_name) {
    std::string out = "_";
    for (char c : command_name) {
        // Non-alphanumerics become underscores after a leading one: "a-b" gives "_a_b".
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out += ok ? c : '_';
    }
    return out;
}

std::vector<const CommandSpec*> all_commands(const CliSpec& cli) {
    std::vector<const CommandSpec*> out;
    for (const CommandSpec& c : cli.commands) out.push_back(&c);
    out.push_back(&cli.help_command);
    return out;
}

std::string join(const std::vector<std::string>& words, std::string_view sep = " ") {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += sep;
        out += w;
    }
    return out;
}

// Candidate words of a value: its fixed values, or the command names for the help command.
std::vector<std::string> value_words(const CliSpec& cli, const CommandSpec& command,
                                     const ArgSpec& a) {
    std::vector<std::string> out;
    // Fixed values take precedence; suggested values are used only when there are none. The help
    // command's arguments also get every regular command name, though not "help" itself.
    auto values = a.possible_values.empty() ? a.suggested_values : a.possible_values;
    for (std::string_view v : values) out.emplace_back(v);
    if (&command == &cli.help_command) {
        for (const CommandSpec& c : cli.commands) out.emplace_back(c.name);
    }
    return out;
}

std::string library_root_expr(const CliSpec& cli) {
    // Unset uses the default; set but empty means the working directory, as the program does.
    return "${" + std::string(cli.library_env) + "-" + std::string(cli.library_default) + "}";
}

std::string bash_script(const CliSpec& cli, std::string_view name) {
    const std::string fn = ident(name);
    std::vector<std::string> top;
    for (const CommandSpec* c : all_commands(cli)) top.emplace_back(c->name);
    for (const char* o : {"-h", "--help", "-V", "--version"}) top.emplace_back(o);

    std::string s;
    s += "# bash completion for " + std::string(name) + "\n\n";
    s += fn + "_chips() {\n";
    s += "    local root=\"" + library_root_expr(cli) + "\" d\n";
    s += "    [[ -n $root ]] || root=.\n";
    s += "    local -a names=()\n";
    s += "    for d in \"$root\"/*/; do\n";
    s += "        [[ -d $d ]] || continue\n";
    // Drops the trailing slash the glob leaves, then keeps only the last path component.
    s += "        d=${d%/}\n";
    s += "        names+=(\"${d##*/}\")\n";
    s += "    done\n";
    // With IFS set to a newline, compgen splits its words on newlines and so does the command
    // substitution, keeping names with spaces whole.
    s += "    local IFS=$'\\n'\n";
    s += "    COMPREPLY=($(compgen -W \"${names[*]}\" -- \"$cur\"))\n";
    s += "}\n\n";
    s += fn + "() {\n";
    s += "    local cur prev words cword\n";
    // Uses bash-completion's _init_completion when it is loaded; otherwise fills the same four
    // variables from COMP_WORDS.
    s += "    if declare -F _init_completion >/dev/null 2>&1; then\n";
    s += "        _init_completion || return\n";
    s += "    else\n";
    s += "        COMPREPLY=()\n";
    s += "        words=(\"${COMP_WORDS[@]}\")\n";
    s += "        cword=$COMP_CWORD\n";
    s += "        cur=${words[cword]}\n";
    s += "        prev=${words[cword-1]}\n";
    s += "    fi\n\n";
    s += "    local cmd='' i\n";
    // The first word not starting with '-' is the command. i keeps its index for the positional
    // count below; with no command yet, the top-level words are offered.
    s += "    for ((i = 1; i < cword; i++)); do\n";
    s += "        case ${words[i]} in\n";
    s += "            -*) ;;\n";
    s += "            *) cmd=${words[i]}; break ;;\n";
    s += "        esac\n";
    s += "    done\n";
    s += "    if [[ -z $cmd ]]; then\n";
    s += "        COMPREPLY=($(compgen -W " + quoted(join(top)) + " -- \"$cur\"))\n";
    s += "        return\n";
    s += "    fi\n\n";
    s += "    # Positional arguments already given after the command (option values skipped).\n";
    s += "    local npos=0 j skip=0\n";
    // Counts the positionals already typed. A word naming an option that takes a value sets skip,
    // so that value is not counted, while "--opt=value" is one word. Every non-positional across
    // all commands is treated as taking a value.
    s += "    for ((j = i + 1; j < cword; j++)); do\n";
    s += "        if ((skip)); then skip=0; continue; fi\n";
    s += "        case ${words[j]} in\n";
    s += "            --*=*) ;;\n";
    // Options taking a value, across all commands.
    std::vector<std::string> valued;
    for (const CommandSpec* c : all_commands(cli)) {
        for (const ArgSpec& a : c->args) {
            if (!a.positional) {
                std::string o = "--" + std::string(a.flag);
                bool seen = false;
                // Linear de-duplication keeps the first-seen order of the options.
                for (const auto& v : valued) seen = seen || v == o;
                if (!seen) valued.push_back(o);
            }
        }
    }
    if (!valued.empty()) s += "            " + join(valued, "|") + ") skip=1 ;;\n";
    s += "            -*) ;;\n";
    s += "            *) ((npos++)) ;;\n";
    s += "        esac\n";
    s += "    done\n\n";
    s += "    case $cmd in\n";
    for (const CommandSpec* c : all_commands(cli)) {
        s += "        " + std::string(c->name) + ")\n";
        std::vector<std::string> opts;
        std::vector<const ArgSpec*> positionals;
        std::string value_cases;
        for (const ArgSpec& a : c->args) {
            if (a.positional) {
                positionals.push_back(&a);
                continue;
            }
            std::string o = "--" + std::string(a.flag);
            opts.push_back(o);
            auto words = value_words(cli, *c, a);
            // One arm per option. When the previous word is that option, its values are offered
            // and the function returns before option names are considered.
            value_cases += "                " + o + ") COMPREPLY=($(compgen -W " +
                           quoted(join(words)) + " -- \"$cur\")); return ;;\n";
        }
        opts.emplace_back("-h");
        opts.emplace_back("--help");
        if (!value_cases.empty()) {
            s += "            case $prev in\n" + value_cases + "            esac\n";
        }
        // A word starting with '-' completes the command's options; anything else completes the
        // positional selected by npos.
        s += "            if [[ $cur == -* ]]; then\n";
        s += "                COMPREPLY=($(compgen -W " + quoted(join(opts)) + " -- \"$cur\"))\n";
        s += "                return\n";
        s += "            fi\n";
        if (!positionals.empty()) {
            s += "            case $npos in\n";
            for (size_t k = 0; k < positionals.size(); ++k) {
                const ArgSpec& a = *positionals[k];
                // Arm k serves the k-th positional, counted from 0; past the last positional
                // nothing is offered.
                s += "                " + std::to_string(k) + ") ";
                if (a.hint == ValueHint::chip_name) {
                    s += fn + "_chips ;;\n";
                } else {
                    s += "COMPREPLY=($(compgen -W " + quoted(join(value_words(cli, *c, a))) +
                         " -- \"$cur\")) ;;\n";
                }
            }
            s += "            esac\n";
        }
        s += "            ;;\n";
    }
    s += "    esac\n";
    s += "}\n\n";
    s += "complete -F " + fn + " " + std::string(name) + "\n";
    return s;
}

// Inside an _arguments description: brackets and colons are special.
std::string zsh_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Backslash itself is escaped too, so the escapes added here are read as intended.
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string zsh_script(const CliSpec& cli, std::string_view name) {
    const std::string fn = ident(name);
    std::string s;
    s += "#compdef " + std::string(name) + "\n\n";
    s += fn + "_chips() {\n";
    s += "    local root=\"" + library_root_expr(cli) + "\"\n";
    s += "    [[ -n $root ]] || root=.\n";
    s += "    local -a chips\n";
    // The glob qualifiers N, -/ and :t give no error when nothing matches, keep directories
    // (following links), and keep only the last component.
    s += "    chips=(\"$root\"/*(N-/:t))\n";
    s += "    compadd -a chips\n";
    s += "}\n\n";
    s += fn + "() {\n";
    s += "    local curcontext=\"$curcontext\" state line\n";
    s += "    local -a commands\n";
    s += "    commands=(\n";
    for (const CommandSpec* c : all_commands(cli)) {
        // Only the first colon separates; later ones belong to the description.
        std::string entry = std::string(c->name) + ":" + std::string(c->description);
        s += "        " + quoted(entry) + "\n";
    }
    s += "    )\n";
    s += "    _arguments -C \\\n";
    // '(- *)' means that after -h or --help no other option or argument is offered.
    s += "        '(- *)'{-h,--help}'[Print help]' \\\n";
    s += "        '(- *)'{-V,--version}'[Print version]' \\\n";
    // The first word sets state "command"; the rest set "args" with $line[1] holding the command
    // name.
    s += "        '1: :->command' \\\n";
    s += "        '*:: :->args'\n";
    s += "    case $state in\n";
    s += "        command)\n";
    s += "            _describe -t commands " + quoted(std::string(name) + " command") +
         " commands\n";
    s += "            ;;\n";
    s += "        args)\n";
    s += "            case $line[1] in\n";
    for (const CommandSpec* c : all_commands(cli)) {
        s += "                " + std::string(c->name) + ")\n";
        s += "                    _arguments \\\n";
        s += "                        '(- *)'{-h,--help}'[Print help]'";
        for (const ArgSpec& a : c->args) {
            std::string action;
            if (a.hint == ValueHint::chip_name) {
                action = fn + "_chips";
            } else {
                auto words = value_words(cli, *c, a);
                // A single space as action offers nothing; "(a b)" offers those fixed words.
                action = " ";
                if (!words.empty()) {
                    action = "(";
                    action += join(words);
                    action += ")";
                }
            }
            std::string option_line;
            if (a.positional) {
                // One colon marks a required positional, two an optional one.
                option_line =
                    std::string(a.required ? ":" : "::") + zsh_escape(a.value_name) + ":" + action;
            } else {
                option_line = "--" + std::string(a.flag) + "=[" + zsh_escape(a.help) +
                       "]:" + zsh_escape(a.value_name) + ":" + action;
            }
            s += " \\\n                        " + quoted(option_line);
        }
        s += "\n                    ;;\n";
    }
    s += "            esac\n";
    s += "            ;;\n";
    s += "    esac\n";
    s += "}\n\n";
    s += "if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then\n";
    s += "    " + fn + " \"$@\"\n";
    s += "else\n";
    s += "    compdef " + fn + " " + std::string(name) + "\n";
    s += "fi\n";
    return s;
}

std::string fish_script(const CliSpec& cli, std::string_view name) {
    // The leading underscore from ident is removed; fish helper names start with "__" instead.
    const std::string fn = ident(name).substr(1);
    const std::string n(name);
    std::string s;
    s += "# fish completion for " + n + "\n\n";
    s += "function __" + fn + "_chips\n";
    s += "    set -l root " + quoted(cli.library_default) + "\n";
    // set -q is true for a set variable even when empty; the next line turns empty into ".".
    s += "    set -q " + std::string(cli.library_env) + "; and set root $" +
         std::string(cli.library_env) + "\n";
    s += "    test -n \"$root\"; or set root .\n";
    s += "    for d in $root/*/\n";
    s += "        basename $d\n";
    s += "    end\n";
    s += "end\n\n";
    // -f turns off file-name completion everywhere, so only the words given below are offered.
    s += "complete -c " + n + " -f\n";
    // These apply only while no subcommand has been typed yet.
    s += "complete -c " + n + " -n __fish_use_subcommand -s h -l help -d 'Print help'\n";
    s += "complete -c " + n + " -n __fish_use_subcommand -s V -l version -d 'Print version'\n";
    for (const CommandSpec* c : all_commands(cli)) {
        s += "complete -c " + n + " -n __fish_use_subcommand -a " + std::string(c->name) + " -d " +
             quoted(c->description) + "\n";
    }
    for (const CommandSpec* c : all_commands(cli)) {
        // Everything below applies once that command name appears on the line.
        std::string cond = " -n " + quoted("__fish_seen_subcommand_from " + std::string(c->name));
        s += "complete -c " + n + cond + " -s h -l help -d 'Print help'\n";
        for (const ArgSpec& a : c->args) {
            auto words = value_words(cli, *c, a);
            if (a.positional) {
                if (a.hint == ValueHint::chip_name) {
                    s += "complete -c " + n + cond + " -a '(__" + fn + "_chips)'\n";
                } else if (!words.empty()) {
                    s += "complete -c " + n + cond + " -a " + quoted(join(words)) + "\n";
                }
            } else {
                // -x makes the option require a value and offers no files for it.
                s += "complete -c " + n + cond + " -l " + std::string(a.flag) + " -x";
                if (!words.empty()) s += " -a " + quoted(join(words));
                s += " -d " + quoted(a.help) + "\n";
            }
        }
    }
    return s;
}

}  // namespace

std::string completion_script(const CliSpec& cli, CompletionShell shell,
                              std::string_view command_name) {
    switch (shell) {
        case CompletionShell::bash:
            return bash_script(cli, command_name);
        case CompletionShell::zsh:
            return zsh_script(cli, command_name);
        case CompletionShell::fish:
            return fish_script(cli, command_name);
    }
    // Reached only for a value outside the three enumerators; the result is then an empty script.
    return {};
}

}  // namespace pelgrin

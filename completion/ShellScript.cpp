/*
 * Writes bash, zsh and fish completion scripts from a Program. Bash and zsh share generated case
 * tables (ShTables) and one walk over the typed words (ShWalk). The walk finds the current
 * command, any option still owed values, the count of the command's own words and the data folder
 * given. Each shell wraps that with its own word handling and its own way to offer files and
 * names. Fish gets its own tables and walk, plus one complete line per option and per command,
 * each guarded by a test of the walk's state. Interface names come from running the program being
 * completed with "list --short" or "list --long".
 */
#include "completion/ShellScript.h"

#include <map>
#include <set>

namespace completion {
namespace {

// A word in single quotes, for sh, bash, zsh and fish alike.
std::string Quote(const std::string& text) {
    std::string out = "'";
    // Each quote inside is closed, escaped and reopened, so it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string FishQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // Inside fish single quotes, only a quote and a backslash need a backslash.
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string Join(const std::vector<std::string>& words, const char* between = " ") {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
    return out;
}

std::string FunctionBase(const std::string& name) {
    std::string base = "_";
    // A dash is replaced so the result works as a function name in each shell: "my-tool" gives
    // "_my_tool", the prefix of every function written.
    for (const char c : name) base += (c == '-' ? '_' : c);
    return base;
}

const char* KindWord(Values values) {
    switch (values) {
    case Values::File: return "file";
    case Values::Directory: return "dir";
    case Values::PlanFile: return "plan";
    case Values::ShortInterface: return "short";
    case Values::LongSubscription: return "long";
    // None gives an empty word, which matches no case of the _offer functions, so nothing is
    // offered.
    case Values::None: break;
    }
    return "";
}

// Every option of the program once, by name: the value rules are the same on every line.
std::map<std::string, const Option*> OptionsByName(const Program& program) {
    std::map<std::string, const Option*> byName;
    for (const Command& command : program.commands)
        for (const Option& opt : command.options)
            for (const std::string& name : opt.names) byName.emplace(name, &opt);
    return byName;
}

std::vector<std::string> OptionWords(const Command& command) {
    std::vector<std::string> words;
    for (const Option& opt : command.options)
        for (const std::string& name : opt.names) words.push_back(name);
    return words;
}

// The tables bash and zsh share: how many values an option takes, where a word leads, what a
// command's line takes and what an option's value is.
std::string ShTables(const Program& program, const std::string& f) {
    const auto byName = OptionsByName(program);
    std::map<int, std::vector<std::string>> byArity;
    for (const auto& [name, opt] : byName)
        if (opt->valueCount > 0) byArity[opt->valueOptional ? -1 : opt->valueCount].push_back(name);
    std::string out = f + "_arity() {\n    case $1 in\n";
    for (const auto& [arity, names] : byArity)
        out += "        " + Join(names, "|") + ") REPLY=" + std::to_string(arity) + " ;;\n";
    out += "        *) REPLY=0 ;;\n    esac\n}\n\n";

    // Maps "path|word" to the command the word leads to: "|fleet" gives "fleet" and "fleet|long"
    // gives "fleet long". Anything else gives an empty REPLY, which the walk counts as one of the
    // command's own words.
    out += f + "_sub() {\n    case \"$1|$2\" in\n";
    for (const Command& command : program.commands)
        for (const std::string& sub : command.subcommands)
            out += "        " + Quote(command.path + "|" + sub) +
                   ") REPLY=" + Quote(command.path.empty() ? sub : command.path + " " + sub) +
                   " ;;\n";
    out += "        *) REPLY='' ;;\n    esac\n}\n\n";

    out += f + "_command() {\n    case $1 in\n";
    for (const Command& command : program.commands) {
        // pos is empty when the command takes no words and "text" for free words. "text" matches
        // no case of _offer, so it only marks that words are taken.
        const std::string pos =
            command.hasPositional
                ? (command.positional == Values::None ? "text" : KindWord(command.positional))
                : "";
        out += "        " + Quote(command.path) +
               ")\n            opts=" + Quote(Join(OptionWords(command))) +
               "\n            subs=" + Quote(Join(command.subcommands)) + " pos=" + Quote(pos) +
               " ;;\n";
    }
    out += "    esac\n}\n\n";

    out += f + "_value() {\n    case $1 in\n";
    for (const auto& [name, opt] : byName) {
        // Flags, and options with neither choices nor a kind, get no case here, so the default
        // leaves kind empty and nothing is offered.
        if (opt->valueCount == 0) continue;
        if (!opt->choices.empty())
            out += "        " + name + ") kind=words cands=" + Quote(Join(opt->choices)) + " ;;\n";
        else if (opt->values != Values::None)
            out += "        " + name + ") kind=" + KindWord(opt->values) + " ;;\n";
    }
    out += "        *) kind='' ;;\n    esac\n}\n\n";
    return out;
}

// The walk over the words before the one being completed, the same in bash and zsh: it finds
// the command, the option whose value is due and the data folder given.
std::string ShWalk(const Program& program, const std::string& f) {
    // With no data folder option, "-" is compared instead. No option word can equal it, because
    // the walk only sets opt for words of two or more characters.
    const std::string dataDir = program.dataDirOption.empty() ? "-" : program.dataDirOption;
    // pending counts the values still owed to opt. optional lets the next word be a value only if
    // it does not start with -, and otherwise that word is handled as usual. After "--", every
    // word counts as one of the command's own. A bare word either moves cmd to a subcommand,
    // resetting npos, or adds to npos. Subcommands are offered when the command takes no words or
    // already has one, so a command with both takes its own word first.
    return R"(    for t in "${ws[@]}"; do
        if ((pending > 0)); then
            ((pending--))
            [[ $opt == )" +
           dataDir + R"( ]] && datadir=$t
            continue
        fi
        if ((optional)); then
            optional=0
            [[ $t != -* ]] && continue
        fi
        if ((endopts)); then
            ((npos++))
            continue
        fi
        case $t in
            --) endopts=1 ;;
            --*=*) [[ ${t%%=*} == )" +
           dataDir + R"( ]] && datadir=${t#*=} ;;
            -?*)
                opt=$t
                )" +
           f + R"(_arity "$t"
                if ((REPLY < 0)); then optional=1; else pending=$REPLY; fi ;;
            *)
                )" +
           f + R"(_sub "$cmd" "$t"
                if [[ -n $REPLY ]]; then cmd=$REPLY npos=0; else ((npos++)); fi ;;
        esac
    done
    if ((!valuemode)) && { ((pending > 0)) || { ((optional)) && [[ $cur != -* ]]; }; }; then
        valuemode=1 vopt=$opt
    fi
    if ((valuemode)); then
        )" +
           f + R"(_value "$vopt"
    else
        )" +
           f + R"(_command "$cmd"
        if [[ $cur == -* ]] && ((!endopts)); then
            kind=words cands=$opts
        elif [[ -n $subs ]] && { [[ -z $pos ]] || ((npos > 0)); }; then
            kind=words cands=$subs
        else
            kind=$pos
        fi
    fi
)";
}

}  // namespace

std::string BashScript(const Program& program) {
    // In the script written here, the main function first rejoins the "--name", "=" and "value"
    // words bash splits apart. cur is then a value when the word before it is a dangling "=", when
    // cur is "=", or when cur is "--name=value". In each case the option leaves ws, valuemode is
    // set and prefix keeps "--name=" for the offered words.
    const std::string f = FunctionBase(program.name);
    std::string out = "# bash completion for " + program.name +
                      ", generated from the option declarations it parses with.\n\n";
    out += ShTables(program, f);
    // _interfaces runs the first word typed, with ~ expanded and a bare name looked up on PATH,
    // for at most 5 seconds, passing the data folder typed. It keeps lines indented two spaces and
    // takes a short name from before "  [channel]" and " -> ", or a long one from a closing "
    // (name)". It adds only names starting with cur, shell-quoted. A long name also offers files
    // once cur holds a slash.
    out += f + R"(_interfaces() {
    local exe=${COMP_WORDS[0]} line name dir=$datadir
    [[ $exe == "~/"* ]] && exe=$HOME/${exe#"~/"}
    [[ $exe == */* ]] || exe=$(type -P -- "$exe")
    [[ -x $exe ]] || return 0
    [[ $dir == "~/"* ]] && dir=$HOME/${dir#"~/"}
    local -a args=()
    [[ -n $dir ]] && args=(--data-dir "$dir")
    while IFS= read -r line; do
        [[ $line == "  "* ]] || continue
        line=${line#  }
        if [[ $kind == short ]]; then
            name=${line%  \[channel\]}
            name=${name%% -> *}
        elif [[ $line == *'  ('*')' ]]; then
            name=${line##*  \(}
            name=${name%\)}
        else
            name=$line
        fi
        [[ $name == "$cur"* ]] || continue
        printf -v name %q "$name"
        COMPREPLY+=("$name")
    done < <(timeout 5 "$exe" "${args[@]}" list "--$kind" </dev/null 2>/dev/null)
}

)" + f + R"(_offer() {
    local w
    case $kind in
        words) while IFS= read -r w; do [[ -n $w ]] && COMPREPLY+=("$prefix$w"); done < <(compgen -W "$cands" -- "$cur") ;;
        file) compopt -o filenames 2>/dev/null
            while IFS= read -r w; do COMPREPLY+=("$prefix$w"); done < <(compgen -f -- "$cur") ;;
        dir) compopt -o filenames 2>/dev/null
            while IFS= read -r w; do COMPREPLY+=("$prefix$w"); done < <(compgen -d -- "$cur") ;;
        plan) compopt -o filenames 2>/dev/null
            while IFS= read -r w; do COMPREPLY+=("$w"); done < <(compgen -d -- "$cur"; compgen -f -X '!*.plan' -- "$cur") ;;
        short) )" +
           f + R"(_interfaces ;;
        long) )" +
           f + R"(_interfaces
            if [[ $cur == */* ]]; then
                compopt -o filenames 2>/dev/null
                while IFS= read -r w; do COMPREPLY+=("$w"); done < <(compgen -f -- "$cur")
            fi ;;
    esac
}

)" + f + R"(() {
    local cur=${COMP_WORDS[COMP_CWORD]} prefix="" cmd="" opt="" vopt="" datadir="" t REPLY
    local opts="" subs="" pos="" kind="" cands=""
    local -i i pending=0 optional=0 npos=0 endopts=0 glue=0 valuemode=0
    local -a ws=()
    COMPREPLY=()
    # "--name=value" reaches us as three words when "=" breaks words: they are joined again.
    for ((i = 1; i < COMP_CWORD; i++)); do
        t=${COMP_WORDS[i]}
        if ((glue)); then
            ws[${#ws[@]} - 1]+=$t
            glue=0
            continue
        fi
        if [[ $t == = && ${#ws[@]} -gt 0 && ${ws[${#ws[@]} - 1]} == -* ]]; then
            ws[${#ws[@]} - 1]+="="
            glue=1
            continue
        fi
        ws+=("$t")
    done
    if ((glue)); then
        vopt=${ws[${#ws[@]} - 1]%=}
        unset "ws[${#ws[@]} - 1]"
        valuemode=1
    elif [[ $cur == = && ${#ws[@]} -gt 0 && ${ws[${#ws[@]} - 1]} == -* ]]; then
        vopt=${ws[${#ws[@]} - 1]}
        unset "ws[${#ws[@]} - 1]"
        cur="" valuemode=1
    elif [[ $cur == --*=* ]]; then
        vopt=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=} valuemode=1
    fi
)" + ShWalk(program, f) +
           "    " + f + "_offer\n}\n\ncomplete -F " + f + " " + program.name + "\n";
    return out;
}

std::string ZshScript(const Program& program) {
    // Zsh takes the same tables and walk. Its own parts hand names to compadd, which filters by
    // cur itself, and offer files through _files and _directories.
    const std::string f = FunctionBase(program.name);
    std::string out = "#compdef " + program.name + "\n# zsh completion for " + program.name +
                      ", generated from the option declarations it parses with.\n\n";
    out += ShTables(program, f);
    // ws holds the words between the program name and cur, since zsh keeps "--name=value" as one
    // word. When cur is such a word, compset -P moves "--name=" into the prefix zsh leaves alone,
    // so candidates are matched against the value. The last line calls the main function with the
    // script's arguments.
    out += f + R"(_interfaces() {
    local exe=${words[1]} line name dir=$datadir
    local -a found args
    exe=${exe/#\~/$HOME}
    [[ $exe == */* ]] || exe=${commands[$exe]}
    [[ -x $exe ]] || return 0
    dir=${dir/#\~/$HOME}
    [[ -n $dir ]] && args=(--data-dir "$dir")
    for line in "${(@f)$(timeout 5 "$exe" "${args[@]}" list "--$kind" </dev/null 2>/dev/null)}"; do
        [[ $line == "  "* ]] || continue
        line=${line#  }
        if [[ $kind == short ]]; then
            name=${line%  \[channel\]}
            name=${name%% -> *}
        elif [[ $line == *'  ('*')' ]]; then
            name=${line##*  \(}
            name=${name%\)}
        else
            name=$line
        fi
        found+=("$name")
    done
    compadd -a found
}

)" + f + R"(_offer() {
    case $kind in
        words) compadd -- ${=cands} ;;
        file) _files ;;
        dir) _directories ;;
        plan) _files -g '*.plan(-.)' ;;
        short) )" +
           f + R"(_interfaces ;;
        long) )" +
           f + R"(_interfaces; if [[ $cur == */* ]]; then _files; fi ;;
    esac
}

)" + f + R"(() {
    local cur=${words[CURRENT]} cmd="" opt="" vopt="" datadir="" t REPLY
    local opts="" subs="" pos="" kind="" cands=""
    integer pending=0 optional=0 npos=0 endopts=0 valuemode=0
    local -a ws
    ws=("${(@)words[2,CURRENT-1]}")
    if [[ $cur == --*=* ]]; then
        vopt=${cur%%=*} cur=${cur#*=} valuemode=1
        compset -P '*='
    fi
)" + ShWalk(program, f) +
           "    " + f + "_offer\n}\n\n" + f + " \"$@\"\n";
    return out;
}

std::string FishScript(const Program& program) {
    // The extra underscore means "my-tool" gives "__my_tool".
    const std::string f = "_" + FunctionBase(program.name);
    const std::string c = "complete -c " + program.name;
    std::string out = "# fish completion for " + program.name +
                      ", generated from the option declarations it parses with.\n\n";
    const auto byName = OptionsByName(program);
    out += "function " + f + "_arity\n    switch $argv[1]\n";
    for (const auto& [name, opt] : byName)
        if (opt->valueCount > 0)
            out += "        case " + FishQuote(name) + "\n            echo " +
                   std::to_string(opt->valueOptional ? 0 : opt->valueCount) + "\n";
    out += "        case '*'\n            echo 0\n    end\nend\n\n";
    out += "function " + f + "_sub\n    switch \"$argv[1]|$argv[2]\"\n";
    for (const Command& command : program.commands)
        for (const std::string& sub : command.subcommands)
            out += "        case " + FishQuote(command.path + "|" + sub) + "\n            echo " +
                   FishQuote(command.path.empty() ? sub : command.path + " " + sub) + "\n";
    out += "    end\nend\n\n";
    // As in ShWalk, "-" stands in when there is no data folder option, and no option word can
    // equal it.
    const std::string dataDir = program.dataDirOption.empty() ? "-" : program.dataDirOption;
    // Prints the command, the count of its own words so far and the data folder given.
    out += "function " + f + R"(_state
    set -l cmd ''
    set -l pending 0
    set -l npos 0
    set -l datadir ''
    set -l last ''
    set -l tokens (commandline -opc)
    set -e tokens[1]
    for t in $tokens
        if test $pending -gt 0
            set pending (math $pending - 1)
            test "$last" = )" +
           dataDir + R"(; and set datadir $t
            continue
        end
        switch $t
            case '--*=*'
                string match -q -- ')" +
           dataDir + R"(=*' $t; and set datadir (string replace -- ')" + dataDir + R"(=' '' $t)
            case '-?*'
                set last $t
                set pending ()" +
           f + R"(_arity $t)
            case '*'
                set -l next ()" +
           f + R"(_sub "$cmd" $t)
                if test -n "$next"
                    set cmd $next
                    set npos 0
                else
                    set npos (math $npos + 1)
                end
        end
    end
    printf '%s\n' "cmd:$cmd" $npos "dir:$datadir"
end

# True at one of the commands named, when the count of its own words is within the range given.
function )" +
           f + R"(_at
    set -l state ()" +
           f + R"(_state)
    test $state[2] -ge $argv[1]; and test $state[2] -le $argv[2]; or return 1
    contains -- (string sub -s 5 -- $state[1]) $argv[3..-1]
end

function )" +
           f + R"(_interfaces
    set -l state ()" +
           f + R"(_state)
    set -l exe (commandline -opc)[1]
    set -l dir (string sub -s 5 -- $state[3])
    set -l args
    test -n "$dir"; and set args --data-dir $dir
    timeout 5 $exe $args list --$argv[1] </dev/null 2>/dev/null | while read -l line
        string match -q -- '  *' $line; or continue
        set line (string sub -s 3 -- $line)
        if test $argv[1] = short
            string replace -r -- '  \[channel\]$' '' $line | string replace -r -- ' -> .*$' ''
        else if string match -q -r -- '  \(.*\)$' $line
            string replace -r -- '^.*  \((.*)\)$' '$1' $line
        else
            echo $line
        end
    end
end

)";
    // -f turns off file completion for every word, so files are offered only where a line asks for
    // them.
    out += c + " -f\n";
    // Each option once, offered on the lines of the commands that take it.
    std::map<const Option*, std::vector<std::string>> takers;
    std::vector<const Option*> order;
    for (const Command& command : program.commands)
        for (const Option& opt : command.options) {
            // Options are keyed by the entry byName holds for their first name. So an option taken
            // by several commands is written once, in first-seen order, with every path that takes
            // it.
            const Option* first = byName.at(opt.names.front());
            if (takers[first].empty()) order.push_back(first);
            takers[first].push_back(FishQuote(command.path));
        }
    for (const Option* opt : order) {
        std::string line = c + " -n " + FishQuote(f + "_at 0 999999 " + Join(takers[opt]));
        for (const std::string& name : opt->names)
            line += (name.rfind("--", 0) == 0 ? " -l " + name.substr(2) : " -s " + name.substr(1));
        if (opt->valueCount > 0) {
            // -x requires a value and offers no files, while -r -F requires one and offers files,
            // so a plan option is offered any file.
            if (!opt->choices.empty())
                line += " -x -a " + FishQuote(Join(opt->choices));
            else if (opt->values == Values::File || opt->values == Values::PlanFile)
                line += " -r -F";
            else if (opt->values == Values::Directory)
                line += " -x -a '(__fish_complete_directories)'";
            else
                line += " -x";
        }
        if (!opt->help.empty()) line += " -d " + FishQuote(opt->help);
        out += line + "\n";
    }
    for (const Command& command : program.commands) {
        const std::string path = FishQuote(command.path);
        // A command with both its own words and subcommands takes its word first: the positional
        // is offered only at count 0, and the subcommands only from count 1. Otherwise each is
        // offered at any count.
        const bool both = command.hasPositional && !command.subcommands.empty();
        if (!command.subcommands.empty()) {
            std::string when = f + "_at ";
            when += both ? "1 999999 " : "0 999999 ";
            when += path;
            out += c;
            out += " -n " + FishQuote(when);
            out += " -a " + FishQuote(Join(command.subcommands)) + "\n";
        }
        if (!command.hasPositional) continue;
        std::string candidates;
        switch (command.positional) {
        case Values::File: candidates = " -F"; break;
        case Values::PlanFile: candidates = " -a '(__fish_complete_suffix .plan)'"; break;
        case Values::Directory: candidates = " -a '(__fish_complete_directories)'"; break;
        case Values::ShortInterface: candidates = " -a '(" + f + "_interfaces short)'"; break;
        case Values::LongSubscription: candidates = " -a '(" + f + "_interfaces long)'"; break;
        // This continue leaves the switch and moves to the next command, so free words get no
        // line.
        case Values::None: continue;
        }
        std::string when = f + "_at 0 ";
        when += both ? "0 " : "999999 ";
        when += path;
        out += c;
        out += " -n " + FishQuote(when);
        out += candidates + "\n";
    }
    return out;
}

}  // namespace completion

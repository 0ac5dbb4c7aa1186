#!/usr/bin/env python3
"""Writes a Cargo workspace of generated library crates for the project-load
benchmark: CRATES packages of FILES .rs files each, written like ordinary
library code (types, trait impls, matches, closures, iterator chains, doc
comments, tests), with BOUND structs that derive WithCorvex planted in MARKED
large files, some files holding two. MARKED "all" plants one struct at the end
of every file instead, each file keeping its ordinary size. Deterministic for
given arguments.

Usage: gen_workspace.py DIR [CRATES FILES MARKED BOUND]
Prints the number of structs planted."""
import os
import random
import sys

WORDS = ("buffer frame token cursor record index entry header packet stream "
         "session handle config parser writer reader channel segment region "
         "ledger batch window schema column filter matcher").split()
TYPES = ["u8", "u16", "u32", "u64", "usize", "i32", "i64", "f64", "bool", "String",
         "Vec<u8>", "Option<u32>", "Vec<String>", "&'static str", "[u8; 16]",
         "std::collections::HashMap<String, u64>", "Box<dyn std::error::Error>"]


def ident(rng):
    return rng.choice(WORDS)


def camel(rng, k):
    return ident(rng).capitalize() + ident(rng).capitalize() + str(k)


def fields(rng, count):
    return [(f"{ident(rng)}_{j}", rng.choice(TYPES)) for j in range(count)]


def struct_block(rng, k):
    name = camel(rng, k)
    fs = fields(rng, rng.randint(2, 7))
    body = "\n".join(f"    /// The {f.replace('_', ' ')}.\n    pub {f}: {t}," for f, t in fs)
    methods = []
    for f, t in fs[:3]:
        methods.append(f"""    /// Returns the {f.replace('_', ' ')} of this value.
    pub fn {f}(&self) -> &{t} {{
        &self.{f}
    }}""")
    methods.append(f"""    /// Counts the items that pass `keep`, stopping at `limit`.
    pub fn count_where<F>(&self, items: &[u32], limit: usize, mut keep: F) -> usize
    where
        F: FnMut(u32) -> bool,
    {{
        items
            .iter()
            .copied()
            .filter(|&x| keep(x))
            .take(limit)
            .fold(0usize, |acc, _| acc.saturating_add(1))
    }}""")
    return f"""/// A {ident(rng)} kept by the {ident(rng)} layer.
#[derive(Debug, Clone, Default)]
pub struct {name} {{
{body}
}}

impl {name} {{
{chr(10).join(methods)}
}}
"""


def enum_block(rng, k):
    name = camel(rng, k)
    variants = [ident(rng).capitalize() + str(j) for j in range(rng.randint(3, 6))]
    arms = "\n".join(f"            {name}::{v} => {j}," for j, v in enumerate(variants))
    decl = "\n".join(f"    {v}," for v in variants)
    return f"""#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash)]
pub enum {name} {{
{decl}
}}

impl {name} {{
    /// The variant's position in declaration order.
    pub const fn ordinal(self) -> u32 {{
        match self {{
{arms}
        }}
    }}
}}

impl std::fmt::Display for {name} {{
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {{
        write!(f, "{{}}({{}})", stringify!({name}), self.ordinal())
    }}
}}
"""


def fn_block(rng, k):
    a, b = ident(rng), ident(rng)
    return f"""/// Merges two sorted runs of {a} values into `out`, keeping duplicates.
pub fn merge_{a}_{k}(left: &[i64], right: &[i64], out: &mut Vec<i64>) -> usize {{
    let (mut i, mut j) = (0, 0);
    while i < left.len() && j < right.len() {{
        if left[i] <= right[j] {{
            out.push(left[i]);
            i += 1;
        }} else {{
            out.push(right[j]);
            j += 1;
        }}
    }}
    out.extend_from_slice(&left[i..]);
    out.extend_from_slice(&right[j..]);
    let {b}_total: i64 = out.iter().map(|v| v.wrapping_mul(3) >> 1).sum();
    if {b}_total < 0 {{ out.len() }} else {{ out.len() / 2 + 1 }}
}}

fn parse_{b}_{k}(text: &str) -> Result<Vec<(String, u32)>, String> {{
    let mut found = Vec::new();
    for (line_no, line) in text.lines().enumerate() {{
        let line = line.trim();
        if line.is_empty() || line.starts_with('#') {{
            continue;
        }}
        let Some((key, value)) = line.split_once('=') else {{
            return Err(format!("line {{}}: expected key = value", line_no + 1));
        }};
        let value: u32 = value.trim().parse().map_err(|e| format!("{{e}}"))?;
        found.push((key.trim().to_owned(), value));
    }}
    Ok(found)
}}
"""


def trait_block(rng, k):
    name = camel(rng, k)
    return f"""/// Something that can be {ident(rng)}ed into bytes.
pub trait {name}<T: ?Sized> {{
    /// Writes `value` and returns the number of bytes.
    fn encode(&mut self, value: &T) -> std::io::Result<usize>;

    /// Writes every value in order.
    fn encode_all<'a, I>(&mut self, values: I) -> std::io::Result<usize>
    where
        I: IntoIterator<Item = &'a T>,
        T: 'a,
    {{
        let mut total = 0;
        for v in values {{
            total += self.encode(v)?;
        }}
        Ok(total)
    }}
}}

impl {name}<[u8]> for Vec<u8> {{
    fn encode(&mut self, value: &[u8]) -> std::io::Result<usize> {{
        self.extend_from_slice(value);
        Ok(value.len())
    }}
}}
"""


def tests_block(rng, k):
    return f"""#[cfg(test)]
mod tests_{k} {{
    use super::*;

    #[test]
    fn merges_in_order() {{
        let mut out = Vec::new();
        let n = merge_{ident(rng)}_probe(&[1, 3, 5], &[2, 4], &mut out);
        assert!(n > 0);
        assert_eq!(out, vec![1, 2, 3, 4, 5]);
    }}

    fn merge_{ident(rng)}_probe(a: &[i64], b: &[i64], out: &mut Vec<i64>) -> usize {{
        out.extend(a.iter().chain(b.iter()).copied());
        out.sort_unstable();
        out.len()
    }}
}}
"""


BLOCKS = [struct_block, enum_block, fn_block, trait_block]


def module_text(rng, size, header):
    parts = [header, "use std::fmt::Write as _;\n"]
    total = sum(len(p) for p in parts)
    k = 0
    while total < size:
        block = rng.choice(BLOCKS)(rng, k) if k % 9 != 8 else tests_block(rng, k)
        parts.append(block)
        total += len(block)
        k += 1
    return "\n".join(parts)


def bound_struct(n):
    return f"""
/// The values that template t{n} renders.
#[derive(Debug, Clone, WithCorvex)]
#[template(path = "templates/t{n}.html", helpers = ["upper", "fmt::money"])]
pub struct CorvexPlanted{n}<'a> {{
    pub title: &'a str,
    pub items: Vec<String>,
    pub count: [u8; 4],
    pub owner: Option<std::sync::Arc<str>>,
}}
"""


def main():
    root = sys.argv[1]
    args = sys.argv[2:6] + ["60", "63", "46", "50"][len(sys.argv) - 2:]
    every_file = args[2] == "all"
    crates, files = int(args[0]), int(args[1])
    marked, bound = (crates * files,) * 2 if every_file else (int(args[2]), int(args[3]))
    rng = random.Random(20240611)
    os.makedirs(os.path.join(root, "templates"), exist_ok=True)
    with open(os.path.join(root, "Cargo.toml"), "w") as f:
        f.write('[workspace]\nmembers = ["crates/*"]\nresolver = "2"\n')
    # Marked files spread over the crates, the first few holding two structs.
    slots = sorted(rng.sample(range(crates * files), marked))
    per_file = {slot: 1 + (i < bound - marked) for i, slot in enumerate(slots)}
    planted = 0
    for c in range(crates):
        src = os.path.join(root, "crates", f"gen{c:02}", "src")
        os.makedirs(src, exist_ok=True)
        with open(os.path.join(root, "crates", f"gen{c:02}", "Cargo.toml"), "w") as f:
            f.write(f'[package]\nname = "gen{c:02}"\nversion = "0.1.0"\nedition = "2021"\n')
        for m in range(files):
            slot = c * files + m
            name = "lib.rs" if m == 0 else f"part_{m:02}.rs"
            sub = src if m < files // 2 else os.path.join(src, "detail")
            os.makedirs(sub, exist_ok=True)
            header = f"//! Part {m} of generated crate {c}.\n"
            size = 16000 if slot in per_file and not every_file else int(rng.lognormvariate(9.2, 0.9))
            text = module_text(rng, min(size, 200000), header)
            for _ in range(per_file.get(slot, 0)):
                text += bound_struct(planted)
                open(os.path.join(root, "templates", f"t{planted}.html"), "w").close()
                planted += 1
            with open(os.path.join(sub, name), "w") as f:
                f.write(text)
    print(planted)


main()

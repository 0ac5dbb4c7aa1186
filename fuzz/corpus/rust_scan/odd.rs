#!/usr/bin/env run
#[derive(WithCorvex)]
#[template(path = b"bytes", helpers = [1, "a"])]
struct S { f: <T as Tr>::X, g: fn(u8) -> u8, h: ::std::vec::Vec<i32> }
